"""vaultfair-releaser's uploads against a local file server that parses the
multipart form with Python's email package, over HTTP and HTTPS, and one run
with the real cargo."""

import json
import os
import pty
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import testca  # noqa: E402
from releaser_harness import BIN, PASSWORD, PackageDir, make_artifact, write_config  # noqa: E402
from upload_server import UploadServer, query_value  # noqa: E402

# Binary content with line breaks and boundary look-alikes in it.
TRICKY_BYTES = bytes(range(256)) + b"\r\n--\r\n--boundary--\r\n" + bytes(range(255, -1, -1))


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def lines(data):
    return data.decode().splitlines()


class Uploads(unittest.TestCase):
    def test_each_artifact_is_one_form_and_a_refusal_is_passed_over(self):
        with PackageDir() as pkg, UploadServer(statuses=[200, 403, 200]) as server:
            write_config(pkg.path, url=server.url())
            contents = {"app.wasm": (TRICKY_BYTES, 0o444, "application/wasm"),
                        "app": (b"\x7fELF" + b"\0" * 1000, 0o755, "application/octet-stream"),
                        "app.d": (b"", 0o644, "application/octet-stream")}
            for name, (data, mode, _) in contents.items():
                make_artifact(pkg.path, f"target/debug/{name}", data, mode)
            order = os.listdir(os.path.join(pkg.path, "target/debug"))

            result = pkg.run([])
            # Every artifact is tried; the refusal then fails the run.
            self.assertEqual(result.returncode, 1, result.stderr)
            outcomes = ['Upload success: {"ok":true}', None, 'Upload success: {"ok":true}']
            expected = ["Preparing to publish demo v1.2.3", "fake cargo: building"]
            for name, outcome in zip(order, outcomes):
                expected.append(f'Uploading "target/debug/{name}" -> /p/demo/1.2.3/debug...')
                if outcome:
                    expected.append(outcome)
            self.assertEqual(lines(result.stdout), expected)
            self.assertEqual(result.stderr.decode(), (
                "Upload failed: 403 Forbidden\n"
                "Error: the file server rejected 1 of 3 artifacts\n\nCaused by:\n"
                f'    "target/debug/{order[1]}": 403 Forbidden\n'))

            self.assertEqual(len(server.uploads), 3)
            for name, upload in zip(order, server.uploads):
                data, _, media_type = contents[name]
                self.assertEqual(upload.path, "/p/demo/1.2.3/debug")
                self.assertEqual(upload.query, f"j&pw={PASSWORD}")
                self.assertEqual(len(upload.parts), 1)
                part = upload.parts[0]
                self.assertEqual((part.name, part.filename, part.content_type, part.data),
                                 ("f", name, media_type, data))
                headers = {k.lower(): v for k, v in upload.headers.items()}
                self.assertEqual(headers.get("accept"), "*/*")
                self.assertEqual(headers.get("expect"), "100-continue")
                self.assertNotIn("user-agent", headers)
                self.assertNotIn("authorization", headers)
                self.assertEqual(int(headers["content-length"]), upload.body_length)
                self.assertTrue(headers["content-type"].startswith("multipart/form-data; boundary="))

    def test_upload_url_is_joined_as_plain_text(self):
        # (url suffix, prefix, pw, args, artifact dir, path at the server, query)
        cases = [
            ("", "", "pw", [], "target/debug", "/demo/1.2.3/debug", "j&pw=pw"),
            ("/", "/p", "pw", [], "target/debug", "//p/demo/1.2.3/debug", "j&pw=pw"),
            ("", "/p", "", [], "target/debug", "/p/demo/1.2.3/debug", "j&pw="),
            ("/base", "/p", "a-b.c_d~9", ["--target", "wasm32-unknown-unknown"],
             "target/wasm32-unknown-unknown/debug", "/base/p/demo/1.2.3/wasm32-unknown-unknown",
             "j&pw=a-b.c_d~9"),
            ("", "/p", "pw", ["--target", "T", "--release"], "target/T/release",
             "/p/demo/1.2.3/T", "j&pw=pw"),
            # Dot segments are names: sent as written, not folded.
            ("/x/../y/./z", "/..", "pw", ["--target", ".."], "target/../debug",
             "/x/../y/./z/../demo/1.2.3/..", "j&pw=pw"),
            # Every byte of the password that is not unreserved is encoded, so the
            # server reads it as configured; in prefix "/" stays the separator.
            ("", "/a b/c#", "p#frag&x=1 %\n\u00e9", [], "target/debug", "/a%20b/c%23/demo/1.2.3/debug",
             "j&pw=p%23frag%26x%3D1%20%25%0A%C3%A9"),
        ]
        for suffix, prefix, pw, args, directory, path, query in cases:
            with self.subTest(args=args, prefix=prefix), PackageDir() as pkg, \
                    UploadServer() as server:
                write_config(pkg.path, url=server.url() + suffix, pw=pw, prefix=prefix)
                make_artifact(pkg.path, f"{directory}/app")
                result = pkg.run(args)
                self.assertEqual(result.returncode, 0, result.stderr)
                # The Uploading line shows the path as text, the server gets it encoded.
                upload_path = urllib.parse.unquote(path[len(suffix):] if suffix != "/" else path[1:])
                self.assertIn(f'Uploading "{directory}/app" -> {upload_path}...',
                              lines(result.stdout))
                self.assertEqual([(u.path, u.query) for u in server.uploads], [(path, query)])
                if pw:
                    self.assertEqual(query_value(server.uploads[0].query, "pw"), [pw])

    def test_answer_is_shown_by_status(self):
        # (status, content type, body, stream, line)
        cases = [
            (201, "text/plain; charset=iso-8859-1", b"caf\xe9", "out", "Upload success: caf\u00e9"),
            (200, "text/plain; charset=utf-8", b"\xef\xbb\xbfbom", "out", "Upload success: bom"),
            (200, "text/plain", b"bad\xff", "out", "Upload success: bad\ufffd"),
            (299, "application/json", b"", "out", "Upload success: "),
            (401, "text/plain", b"", "err", "Upload failed: 401 Unauthorized"),
            (404, "text/plain", b"", "err", "Upload failed: 404 Not Found"),
            (409, "text/plain", b"", "err", "Upload failed: 409 Conflict"),
            (500, "text/plain", b"", "err", "Upload failed: 500 Internal Server Error"),
            (599, "text/plain", b"", "err", "Upload failed: 599 <unknown status code>"),
        ]
        for status, content_type, body, stream, line in cases:
            with self.subTest(status=status, body=body), PackageDir() as pkg, \
                    UploadServer(statuses=[status], body=body, content_type=content_type) as server:
                write_config(pkg.path, url=server.url())
                make_artifact(pkg.path, "target/debug/app")
                result = pkg.run([])
                out, err = lines(result.stdout), lines(result.stderr)
                if stream == "out":
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(out[-2:], [line, "All done!"])
                    self.assertEqual(err, [])
                else:
                    # Any status outside 2xx is a rejection, and a rejection fails the run.
                    self.assertEqual(result.returncode, 1)
                    self.assertNotIn("All done!", out)
                    self.assertEqual(err, [line, "Error: the file server rejected 1 of 1 artifacts", "",
                                           "Caused by:", f'    "target/debug/app": {line[15:]}'])

    def test_file_names_that_need_care(self):
        # (name on disk, as shown in the Uploading line, as the server reads it)
        cases = [
            (b"bin\xff.wasm", '"target/debug/bin\\xFF.wasm"', "bin\ufffd.wasm"),
            (b'we"ird\\name', '"target/debug/we\\"ird\\\\name"', 'we"ird\\name'),
            # A line break must not end the part's header line early.
            (b"line\nbreak", '"target/debug/line\\nbreak"', "line%0Abreak"),
        ]
        for raw, shown, received in cases:
            with self.subTest(name=raw), PackageDir() as pkg, UploadServer() as server:
                write_config(pkg.path, url=server.url())
                make_artifact(pkg.path, b"target/debug/" + raw, b"x", 0o644)
                result = pkg.run([])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"Uploading {shown} -> /p/demo/1.2.3/debug...", lines(result.stdout))
                self.assertEqual(len(server.uploads), 1)
                self.assertEqual(server.uploads[0].parts[0].filename, received)


class TransportFailures(unittest.TestCase):
    def assert_failed_without_password(self, result, uploads_tried):
        self.assertEqual(result.returncode, 1)
        self.assertNotIn(b"All done!", result.stdout)
        self.assertEqual(sum(line.startswith("Uploading ") for line in lines(result.stdout)),
                         uploads_tried)
        self.assertTrue(result.stderr.startswith(b"Error: "), result.stderr)
        self.assertNotIn(PASSWORD.encode(), result.stdout + result.stderr)

    def package_with_two_artifacts(self, pkg, url):
        write_config(pkg.path, url=url)
        make_artifact(pkg.path, "target/debug/one")
        make_artifact(pkg.path, "target/debug/two")

    def test_refused_connection_ends_the_run_at_the_first_artifact(self):
        with PackageDir() as pkg:
            self.package_with_two_artifacts(pkg, f"http://127.0.0.1:{closed_port()}")
            result = pkg.run([])
            self.assert_failed_without_password(result, uploads_tried=1)
            self.assertIn(b"Caused by:", result.stderr)

    def test_redirect_loop_stops_after_ten_redirects(self):
        # 302 turns the POST into a GET; 307 sends the whole form again each time.
        for status, posts in ((302, 1), (307, 11)):
            with self.subTest(status=status), PackageDir() as pkg, \
                    UploadServer(redirect_loop=status) as server:
                self.package_with_two_artifacts(pkg, server.url())
                result = pkg.run([])
                self.assert_failed_without_password(result, uploads_tried=1)
                self.assertEqual(server.requests, 11)
                self.assertEqual([u.parts[0].data for u in server.uploads], [b"artifact"] * posts)

    def test_unusable_url(self):
        with PackageDir() as pkg:
            self.package_with_two_artifacts(pkg, "notascheme://x")
            result = pkg.run([])
            self.assert_failed_without_password(result, uploads_tried=1)


class AnswerSize(unittest.TestCase):
    def test_answer_up_to_one_mebibyte_is_shown_and_a_longer_one_ends_the_run(self):
        limit = 1 << 20
        for size, accepted in ((limit, True), (limit + 1, False)):
            with self.subTest(size=size), PackageDir() as pkg, \
                    UploadServer(body=b"a" * size, content_type="text/plain") as server:
                write_config(pkg.path, url=server.url())
                make_artifact(pkg.path, "target/debug/one")
                make_artifact(pkg.path, "target/debug/two")
                result = pkg.run([])
                if accepted:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn("Upload success: " + "a" * size, lines(result.stdout))
                    self.assertEqual(len(server.uploads), 2)
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr, b"Error: response body exceeds 1048576 bytes\n")
                    self.assertNotIn(b"Upload success", result.stdout)
                    self.assertEqual(len(server.uploads), 1)


class ArtifactSwappedForAFifo(unittest.TestCase):
    def test_fifo_in_place_of_a_listed_artifact_is_refused_not_waited_on(self):
        with PackageDir() as pkg:
            write_config(pkg.path)
            make_artifact(pkg.path, "target/debug/one")
            make_artifact(pkg.path, "target/debug/two")
            d = os.path.join(pkg.path, "target", "debug")
            first, second = os.listdir(d)

            def swap_second(upload):
                os.unlink(os.path.join(d, second))
                os.mkfifo(os.path.join(d, second))

            with UploadServer(on_upload=swap_second) as server:
                write_config(pkg.path, url=server.url())
                # Waiting for a writer would run into the timeout.
                result = pkg.run([], timeout=20)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(lines(result.stdout)[-2:], [
                'Upload success: {"ok":true}',
                f'Uploading "target/debug/{second}" -> /p/demo/1.2.3/debug...'])
            self.assertEqual(result.stderr, b"Error: not a regular file\n")
            self.assertEqual([u.parts[0].filename for u in server.uploads], [first])


class OutputFailures(unittest.TestCase):
    """Standard output that cannot be written ends the run with the failure
    report, at whichever line it fails."""

    # Longer than the fake cargo's log ever gets, so that a file size limit
    # at any of the lines below lets that log be written.
    NAME = "n" * 300

    def expected_lines(self, first, second):
        upload = f" -> /p/{self.NAME}/1.2.3/debug..."
        return [f"Preparing to publish {self.NAME} v1.2.3", "fake cargo: building",
                f'Uploading "target/debug/{first}"{upload}', 'Upload success: {"ok":true}',
                f'Uploading "target/debug/{second}"{upload}', 'Upload success: {"ok":true}',
                "All done!"]

    def test_a_failed_write_to_standard_output_is_a_failure(self):
        # (case, index of the line that cannot be written, uploads made)
        cases = [
            ("/dev/full", 0, 0),
            ("limit at the first Uploading line", 2, 0),
            ("limit at the first Upload success line", 3, 1),
            ("limit at All done!", 6, 2),
        ]
        metadata = json.dumps({"packages": [{"name": self.NAME, "version": "1.2.3"}]})
        for case, failing_line, uploads in cases:
            with self.subTest(case), PackageDir() as pkg, UploadServer() as server, \
                    tempfile.TemporaryFile() as out:
                write_config(pkg.path, url=server.url())
                make_artifact(pkg.path, "target/debug/one")
                make_artifact(pkg.path, "target/debug/two")
                expected = "".join(line + "\n" for line in self.expected_lines(
                    *os.listdir(os.path.join(pkg.path, "target/debug"))))
                limit = sum(len(line) + 1 for line in expected.splitlines()[:failing_line])
                env = {"FAKE_CARGO_METADATA": metadata}
                if case == "/dev/full":
                    with open("/dev/full", "wb") as full:
                        result = pkg.run([], env=env, stdout=full)
                    cause = "No space left on device (os error 28)"
                else:
                    result = pkg.run([], env=env, stdout=out, file_size_limit=limit)
                    cause = "File too large (os error 27)"
                    out.seek(0)
                    self.assertEqual(out.read().decode(), expected[:limit])

                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(),
                                 f"Error: cannot write to standard output\n\nCaused by:\n    {cause}\n")
                self.assertEqual(len(server.uploads), uploads)


class Https(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="releaser-ca-")
        cls.ca = testca.make_ca(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_server_trusted_only_through_ssl_cert_file(self):
        for trusted in (True, False):
            with self.subTest(trusted=trusted), PackageDir() as pkg, \
                    UploadServer(tls_context=self.ca.server_context()) as server:
                write_config(pkg.path, url=server.url("localhost"))
                make_artifact(pkg.path, "target/debug/app.wasm", TRICKY_BYTES, 0o444)
                if trusted:
                    result = pkg.run([], env={"SSL_CERT_FILE": self.ca.ca_pem})
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(server.uploads[0].parts[0].data, TRICKY_BYTES)
                else:
                    result = pkg.run([], unset=["SSL_CERT_FILE"])
                    self.assertEqual(result.returncode, 1)
                    self.assertNotIn(PASSWORD.encode(), result.stderr)
                    self.assertEqual(server.uploads, [])


    def test_trusted_roots_that_can_never_work_stop_the_program_before_the_build(self):
        # (case, file content or None for a missing file, cause in the diagnostic)
        cases = [
            ("missing", None, b"cannot read SSL_CERT_FILE"),
            ("empty", b"", b"no certificate found in them"),
            ("not PEM", b"garbage\n", b"no certificate found in them"),
        ]
        for name, content, cause in cases:
            with self.subTest(name), PackageDir() as pkg, UploadServer() as server:
                write_config(pkg.path, url=server.url())
                make_artifact(pkg.path, "target/debug/app")
                roots = os.path.join(pkg.path, "ca.pem")
                if content is not None:
                    with open(roots, "wb") as f:
                        f.write(content)
                result = pkg.run([], env={"SSL_CERT_FILE": roots})
                self.assertEqual(result.returncode, 70)
                self.assertTrue(result.stderr.startswith(
                    b"vaultfair-releaser: internal error: the HTTP client cannot start: "), result.stderr)
                self.assertIn(cause, result.stderr)
                # Nothing else happened: no metadata, no build, no upload.
                self.assertEqual(result.stdout, b"")
                self.assertEqual(pkg.cargo_runs(), [])
                self.assertEqual(server.requests, 0)


def render_terminal(raw: bytes) -> list:
    """What stays on screen: CR returns to column 0, ESC[K clears to the end."""
    screen, line, col = [], "", 0
    text = raw.decode(errors="replace")
    i = 0
    while i < len(text):
        if text.startswith("\x1b[K", i):
            line = line[:col]
            i += 3
            continue
        ch = text[i]
        if ch == "\r":
            col = 0
        elif ch == "\n":
            screen.append(line)
            line, col = "", 0
        else:
            line = line[:col] + ch + line[col + 1:]
            col += 1
        i += 1
    screen.append(line)
    return [s for s in screen if s]


class ProgressDisplay(unittest.TestCase):
    def test_progress_on_a_terminal_leaves_nothing_behind(self):
        with PackageDir() as pkg, UploadServer(statuses=[200, 403]) as server:
            write_config(pkg.path, url=server.url())
            make_artifact(pkg.path, "target/debug/big", os.urandom(4 << 20))
            make_artifact(pkg.path, "target/debug/small", b"x")
            master, slave = pty.openpty()
            captured = []
            reader = threading.Thread(target=self.drain, args=(master, captured))
            reader.start()
            try:
                result = pkg.run([], stderr=slave)
            finally:
                os.close(slave)
                reader.join(timeout=30)
                os.close(master)
            self.assertEqual(result.returncode, 1)
            raw = b"".join(captured)
            self.assertIn(b"/s", raw)  # a bar was drawn
            second = os.listdir(os.path.join(pkg.path, "target/debug"))[1]
            self.assertEqual(render_terminal(raw), [
                "Upload failed: 403 Forbidden", "Error: the file server rejected 1 of 2 artifacts",
                "Caused by:", f'    "target/debug/{second}": 403 Forbidden'])

    @staticmethod
    def drain(fd, sink):
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            sink.append(chunk)


DEBIAN_CARGO = "/usr/bin/cargo"
TINY_MANIFEST = """[package]
name = "tiny"
version = "0.4.2"
edition = "2021"

[profile.ci]
inherits = "release"

[workspace]
"""


@unittest.skipUnless(os.access(DEBIAN_CARGO, os.X_OK) and os.access("/usr/bin/rustc", os.X_OK),
                     "Debian's cargo and rustc are not installed (scripts/install-deps): real build skipped")
class RealCargo(unittest.TestCase):
    """Debian's cargo building a crate without dependencies, offline, with a
    CARGO_HOME of its own, so that nothing of this machine's set-up counts."""

    def setUp(self):
        home = tempfile.TemporaryDirectory(prefix="cargo-home-")
        self.addCleanup(home.cleanup)
        self.cargo_home = home.name

    def make_crate(self, pkg, url):
        write_config(pkg.path, url=url)
        with open(os.path.join(pkg.path, "Cargo.toml"), "w") as f:
            f.write(TINY_MANIFEST)
        os.makedirs(os.path.join(pkg.path, "src"))
        with open(os.path.join(pkg.path, "src", "main.rs"), "w") as f:
            f.write("fn main() {}\n")

    def run_publisher(self, pkg, args):
        return pkg.run([*args, "--offline"], path="/usr/bin:/bin",
                       env={"CARGO_HOME": self.cargo_home, "CARGO_NET_OFFLINE": "true"},
                       unset=["CARGO_TARGET_DIR", "CARGO_BUILD_TARGET_DIR", "CARGO_BUILD_TARGET", "RUSTC",
                              "RUSTC_WRAPPER", "RUSTUP_TOOLCHAIN", "CARGO"], timeout=240)

    def test_the_folder_of_the_profile_cargo_built_is_published(self):
        # (arguments, folder and upload segment)
        for args, folder in (([], "debug"), (["-r"], "release"), (["--profile=ci"], "ci")):
            with self.subTest(args=args), PackageDir() as pkg, UploadServer() as server:
                self.make_crate(pkg, server.url())
                # What an earlier debug build left must not pass for this build.
                make_artifact(pkg.path, "target/debug/stale-from-2020")
                result = self.run_publisher(pkg, args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(lines(result.stdout)[0], "Preparing to publish tiny v0.4.2")
                names = [u.parts[0].filename for u in server.uploads]
                self.assertIn("tiny", names)
                self.assertEqual("stale-from-2020" in names, folder == "debug")
                for upload in server.uploads:
                    self.assertEqual(upload.path, f"/p/tiny/0.4.2/{folder}")
                    part = upload.parts[0]
                    with open(os.path.join(pkg.path, "target", folder, part.filename), "rb") as f:
                        self.assertEqual(part.data, f.read())

    def test_a_build_cargo_puts_elsewhere_stops_the_run_before_building(self):
        # (arguments, .cargo/config.toml, folder named, cause)
        cases = [
            (["--target-dir", "out"], None, "out/debug", "--target-dir is given"),
            ([], '[build]\ntarget-dir = "out"\n', "{pkg}/out/debug",
             'cargo metadata gives the target directory "{pkg}/out"'),
            (["-r"], '[build]\ntarget = "x86_64-unknown-linux-gnu"\n', "target/x86_64-unknown-linux-gnu/release",
             'a build target is configured (x86_64-unknown-linux-gnu in "{pkg}/.cargo/config.toml"); '
             "give --target to publish that build"),
        ]
        for args, config, folder, cause in cases:
            with self.subTest(args=args, config=config), PackageDir() as pkg, UploadServer() as server:
                self.make_crate(pkg, server.url())
                make_artifact(pkg.path, "target/debug/stale-from-2020")
                make_artifact(pkg.path, "target/release/stale-from-2020")
                if config:
                    os.makedirs(os.path.join(pkg.path, ".cargo"))
                    with open(os.path.join(pkg.path, ".cargo", "config.toml"), "w") as f:
                        f.write(config)
                result = self.run_publisher(pkg, args)
                real = os.path.realpath(pkg.path)
                expected = "target/release" if "-r" in args else "target/debug"
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(), (
                    f'Error: cargo builds into "{folder.format(pkg=real)}", not into "{expected}", where the '
                    f"artifacts are taken from\n\nCaused by:\n    {cause.format(pkg=real)}\n"))
                self.assertFalse(os.path.exists(os.path.join(pkg.path, "out")))
                self.assertEqual(server.requests, 0)

    def test_a_workspace_member_builds_into_the_workspace_root(self):
        with PackageDir() as pkg, UploadServer() as server:
            with open(os.path.join(pkg.path, "Cargo.toml"), "w") as f:
                f.write('[workspace]\nmembers = ["member"]\n')
            member = os.path.join(pkg.path, "member")
            os.makedirs(os.path.join(member, "src"))
            with open(os.path.join(member, "Cargo.toml"), "w") as f:
                f.write('[package]\nname = "member"\nversion = "1.0.0"\nedition = "2021"\n')
            with open(os.path.join(member, "src", "main.rs"), "w") as f:
                f.write("fn main() {}\n")
            write_config(member, url=server.url())
            make_artifact(member, "target/debug/stale-from-2020")
            # Started in the member's directory, as a package root.
            result = subprocess.run([BIN, "--offline"], cwd=member, capture_output=True, timeout=240,
                                    env=pkg.environment(env={"CARGO_HOME": self.cargo_home}, path="/usr/bin:/bin",
                                                        unset=["CARGO_TARGET_DIR", "CARGO_BUILD_TARGET_DIR"]))
            root = os.path.realpath(pkg.path)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr.decode(), (
                f'Error: cargo builds into "{root}/target/debug", not into "target/debug", where the artifacts '
                f'are taken from\n\nCaused by:\n    cargo metadata gives the target directory "{root}/target"\n'))
            self.assertEqual(server.requests, 0)


if __name__ == "__main__":
    unittest.main()
