#include "help_text.hpp"

namespace releaser {

std::string version_line() { return std::string("vaultfair-releaser ") + VAULTFAIR_RELEASER_VERSION; }

std::string help_text() {
  return R"HELP(Usage: vaultfair-releaser [OPTIONS] [CARGO BUILD ARGUMENTS]...

Builds the cargo package in the working directory with `cargo build` and
uploads each of its artifacts to the file server named in ./release.json:
  {"url": URL, "pw": PASSWORD, "profile": "(unused)", "prefix": PREFIX}
to URL PREFIX/NAME/VERSION/SEGMENT?j&pw=PASSWORD, where SEGMENT is the target
triple or the profile's folder.

Options of the publisher (not passed to cargo):
  -h, --help          Print this help and exit
  -V, --version       Print the version and exit
      --dry-run       Build, then show where each artifact would go, its media
                      type and size; send nothing
      --checksums     Print the SHA-256 of each accepted artifact and upload
                      SHA256SUMS, listing them in sha256sum's format, last

Passed to cargo build, and read to find the build's folder:
  -r, --release            target/release
      --profile NAME       release, bench: target/release; dev, test:
                           target/debug; any other: target/NAME
      --target TRIPLE      target/TRIPLE/PROFILE, uploaded under TRIPLE
Every other argument goes to cargo build unchanged and in its place. A build
that cargo would put elsewhere (--target-dir, CARGO_TARGET_DIR, a target
directory or build target in cargo's configuration, a workspace root above
the package) stops the run before building.

Settings (environment variables):
  VAULTFAIR_PASSWORD   The password, in place of release.json's "pw", which
                       may then be left out; used when set, even to empty text
  VAULTFAIR_TRIES      Tries per upload, 1 to 10 (default 1): failed
                       connections, stalls, 5xx and 429 answers are tried
                       again after 1, 2, 4 ... s (at most 30 s) or after the
                       server's Retry-After (at most 60 s)
  VAULTFAIR_STALL_TIMEOUT
                       Seconds an upload may move no byte, the wait for the
                       server's answer included, before it fails: 1 to 3600
                       (default 60)
  SSL_CERT_FILE        PEM file of trusted roots in place of the built-in set

Exit status: 0 when every artifact was accepted (and for --help, --version
and a dry run); 1 after any failure, an artifact the server rejected
included; 70 when the HTTP client cannot start.)HELP";
}

}  // namespace releaser
