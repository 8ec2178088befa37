"""vaultfair-releaser up to the uploads: release.json, the command line, the
two cargo runs (with a fake cargo) and the choice of artifacts."""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
from releaser_harness import PackageDir, make_artifact, write_config  # noqa: E402
from upload_server import UploadServer  # noqa: E402

METADATA_ARGS = ["metadata", "--format-version", "1", "--no-deps"]


def metadata(*packages):
    return json.dumps({"packages": [{"name": n, "version": v} for n, v in packages]})


class CommandLineAndBuild(unittest.TestCase):
    def test_arguments_reach_cargo_build_in_place_and_pick_the_directory(self):
        # (arguments, release filler, target filler, expected target dir)
        cases = [
            ([], "", "", "target/debug"),
            (["--release"], " --release", "", "target/release"),
            (["--target", "T", "--release"], " --release", " --target T", "target/T/release"),
            (["--target", "--release"], "", " --target --release", "target/--release/debug"),
            (["--target", "A", "--target", "B"], "", " --target B", "target/B/debug"),
            (["--release", "--release"], " --release", "", "target/release"),
            (["--target", "/abs/t"], "", " --target /abs/t", "/abs/t/debug"),
            # The joined form, -r and cargo's profile option move the folder as
            # they move cargo's output.
            (["--target=x86", "-v"], "", " --target x86", "target/x86/debug"),
            (["-vr"], " --release", "", "target/release"),
            (["--profile", "bench"], " --release", "", "target/release"),
            (["--release", "--profile=dev"], "", "", "target/debug"),
            (["--profile", "fast-ci"], " --profile fast-ci", "", "target/fast-ci"),
            # As a value, a help option is a value.
            (["--target", "--help", "--profile", "-h"], " --profile -h", " --target --help",
             "target/--help/-h"),
        ]
        for args, release, target, directory in cases:
            with self.subTest(args=args), PackageDir() as pkg:
                write_config(pkg.path)
                result = pkg.run(args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(
                    [run["argv"] for run in pkg.cargo_runs()], [METADATA_ARGS, ["build", *args]])
                self.assertEqual(result.stdout.decode(), (
                    "Preparing to publish demo v1.2.3\n"
                    "fake cargo: building\n"
                    f'Warning: target directory "{directory}" does not exist. '
                    f"Did you run `cargo build{release}`{target}?\n"))
                self.assertEqual(result.stderr.decode(), (
                    f"Error: Build artifacts not found. Please run `cargo build{release}`{target}"
                    " before publishing.\n"))

    def test_cargo_runs_in_the_package_root_and_metadata_reads_end_of_file(self):
        with PackageDir() as pkg:
            write_config(pkg.path)
            pkg.run([])
            meta, build = pkg.cargo_runs()
            self.assertEqual(meta["stdin"], "")
            self.assertEqual(os.path.realpath(meta["cwd"]), os.path.realpath(pkg.path))
            self.assertEqual(os.path.realpath(build["cwd"]), os.path.realpath(pkg.path))

    def test_first_listed_package_is_published(self):
        with PackageDir() as pkg:
            write_config(pkg.path)
            result = pkg.run([], env={"FAKE_CARGO_METADATA": metadata(("first", "0.1.0"),
                                                                      ("second", "9.9.9"))})
            self.assertTrue(result.stdout.startswith(b"Preparing to publish first v0.1.0\n"))

    def test_chatty_cargo_metadata_does_not_block_and_stays_hidden(self):
        with PackageDir() as pkg:
            write_config(pkg.path)
            result = pkg.run([], env={"FAKE_CARGO_NOISE": str(1 << 20),
                                      "FAKE_CARGO_BUILD_EXIT": "1"})
            self.assertTrue(result.stdout.startswith(b"Preparing to publish demo v1.2.3\n"))
            # Only the build's own noise (inherited stderr) shows, then our report.
            self.assertTrue(result.stderr.endswith(b"n" * (1 << 20) + b"Error: cargo build failed\n"))
            self.assertNotIn(b"metadata diagnostics", result.stderr)


class HelpAndVersion(unittest.TestCase):
    def test_answered_without_release_json_cargo_or_the_http_client(self):
        cases = [["--help"], ["-h"], ["--release", "-vh"], ["--target", "T", "--help", "--target"],
                 ["-V"], ["--version"]]
        for args in cases:
            with self.subTest(args=args), PackageDir() as pkg:
                # Neither release.json nor usable trusted roots are needed.
                result = pkg.run(args, env={"SSL_CERT_FILE": "/nonexistent"})
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(pkg.cargo_runs(), [])
                out = result.stdout.decode()
                if "-V" in args or "--version" in args:
                    self.assertEqual(out, "vaultfair-releaser 0.1.2\n")
                else:
                    self.assertTrue(out.startswith("Usage: vaultfair-releaser [OPTIONS]"), out)
                    for word in ("--dry-run", "--checksums", "--profile", "VAULTFAIR_PASSWORD",
                                 "VAULTFAIR_TRIES", "VAULTFAIR_STALL_TIMEOUT", "Exit status"):
                        self.assertIn(word, out)


class OutputElsewhere(unittest.TestCase):
    """A build that cargo would put somewhere other than ./target stops the
    run before the build, naming where it would go."""

    def test_the_run_stops_before_building(self):
        elsewhere = tempfile.mkdtemp(prefix="elsewhere-")
        self.addCleanup(os.rmdir, elsewhere)
        # (args, target_directory reported by cargo metadata, environment,
        #  .cargo/config.toml, folder named, reason)
        cases = [
            ([], os.path.join(elsewhere, "t"), {}, None,
             f"{elsewhere}/t/debug", f'cargo metadata gives the target directory "{elsewhere}/t"'),
            (["-r", "--target", "T"], os.path.join(elsewhere, "t"), {}, None,
             f"{elsewhere}/t/T/release", f'cargo metadata gives the target directory "{elsewhere}/t"'),
            (["--target-dir", "out"], None, {}, None, "out/debug", "--target-dir is given"),
            ([], None, {"CARGO_TARGET_DIR": elsewhere}, None,
             f"{elsewhere}/debug", f'CARGO_TARGET_DIR is "{elsewhere}"'),
            ([], None, {}, '[build]\ntarget = "wasm32-unknown-unknown"\n',
             "target/wasm32-unknown-unknown/debug",
             "a build target is configured (wasm32-unknown-unknown in \"{pkg}/.cargo/config.toml\"); "
             "give --target to publish that build"),
            (["--config", 'build.target="x"'], None, {}, None, "target/x/debug",
             "a build target is configured (x in --config build.target=\"x\"); give --target to publish "
             "that build"),
            ([], None, {"CARGO_BUILD_TARGET": "y"}, None, "target/y/debug",
             "a build target is configured (y in CARGO_BUILD_TARGET); give --target to publish that build"),
        ]
        for args, reported, env, config, folder, reason in cases:
            with self.subTest(args=args, env=env, config=config), PackageDir() as pkg:
                write_config(pkg.path)
                self.write_cargo_config(pkg, config)
                expected = "target/release" if "-r" in args else "target/debug"
                if "--target" in args:
                    expected = "target/T/release"
                result = pkg.run(args, env={**env, "FAKE_CARGO_METADATA": self.metadata(reported)},
                                 unset=["CARGO_TARGET_DIR", "CARGO_BUILD_TARGET", "CARGO_BUILD_TARGET_DIR"])
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(), (
                    f'Error: cargo builds into "{folder}", not into "{expected}", where the artifacts are '
                    f"taken from\n\nCaused by:\n    {reason.format(pkg=os.path.realpath(pkg.path))}\n"))
                self.assertEqual([run["argv"][0] for run in pkg.cargo_runs()], ["metadata"])

    def test_the_same_folder_however_named_is_fine(self):
        # (args, target_directory reported, environment, .cargo/config.toml)
        cases = [
            ([], "{pkg}/target", {}, None),
            (["--target-dir", "./target/../target"], None, {}, None),
            ([], None, {"CARGO_TARGET_DIR": "{pkg}/target"}, None),
            # A --target given on the command line wins over the configured one.
            (["--target", "T"], None, {}, '[build]\ntarget = "wasm32-unknown-unknown"\n'),
            ([], None, {}, '[build]\ntarget-dir = "target"\njobs = 1\n'),
        ]
        for args, reported, env, config in cases:
            with self.subTest(args=args, env=env, config=config), PackageDir() as pkg:
                write_config(pkg.path)
                self.write_cargo_config(pkg, config)
                real = os.path.realpath(pkg.path)
                env = {k: v.format(pkg=real) for k, v in env.items()}
                if reported:
                    reported = reported.format(pkg=real)
                result = pkg.run(args, env={**env, "FAKE_CARGO_METADATA": self.metadata(reported)},
                                 unset=["CARGO_TARGET_DIR", "CARGO_BUILD_TARGET", "CARGO_BUILD_TARGET_DIR"])
                # The build ran; the (fake) build made no folder.
                self.assertIn(b"Error: Build artifacts not found.", result.stderr)
                self.assertEqual([run["argv"][0] for run in pkg.cargo_runs()], ["metadata", "build"])

    @staticmethod
    def write_cargo_config(pkg, config):
        if config is not None:
            os.makedirs(os.path.join(pkg.path, ".cargo"))
            with open(os.path.join(pkg.path, ".cargo", "config.toml"), "w") as f:
                f.write(config)

    @staticmethod
    def metadata(target_directory):
        document = {"packages": [{"name": "demo", "version": "1.2.3"}]}
        if target_directory is not None:
            document["target_directory"] = target_directory
        return json.dumps(document)


class Failures(unittest.TestCase):
    def run_failing(self, config, args=(), env=None, path=None):
        with PackageDir() as pkg:
            if config is not None:
                write_config(pkg.path, raw=config)
            result = pkg.run(args, env=env, path=path,
                             unset=["VAULTFAIR_PASSWORD", "VAULTFAIR_TRIES", "VAULTFAIR_STALL_TIMEOUT"])
            return result, [run["argv"][0] for run in pkg.cargo_runs()]

    def test_each_failure_reports_its_message_and_stops_there(self):
        good = json.dumps({"url": "http://127.0.0.1:9", "pw": "x", "profile": "debug",
                           "prefix": ""})
        empty_dir = tempfile.mkdtemp(prefix="no-cargo-")
        self.addCleanup(os.rmdir, empty_dir)
        # (release.json, args, env, PATH, message, cargo sub-commands run)
        cases = [
            (None, [], {}, None, "No such file or directory (os error 2)", []),
            (b'{"url": "\xff"}', [], {}, None, "stream did not contain valid UTF-8", []),
            ('{"url":"u","pw":"p","prefix":"x"}', [], {}, None,
             "missing field `profile` at line 1 column 33", []),
            ('{"url":"u","pw":5,"profile":"d","prefix":"x"}', [], {}, None,
             "invalid type: integer `5`, expected a string at line 1 column 17", []),
            ('{"url":"u","pw":null,"profile":"d","prefix":"x"}', [], {}, None,
             "invalid type: null, expected a string at line 1 column 20", []),
            ('{"url":"u","url":"v","pw":"p","profile":"d","prefix":"x"}', [], {}, None,
             "duplicate field `url` at line 1 column 16", []),
            ('["u", "p", "d"]', [], {}, None,
             "invalid length 3, expected struct ReleaseConfig with 4 elements at line 1 column 15",
             []),
            ('["u", "p", "d", "x", "y"]', [], {}, None,
             "invalid length 5, expected struct ReleaseConfig with 4 elements at line 1 column 25",
             []),
            ('"u"', [], {}, None,
             'invalid type: string "u", expected struct ReleaseConfig at line 1 column 3', []),
            (good + " x", [], {}, None, "trailing characters at line 1 column 76", []),
            # The configuration is read before the command line is looked at.
            ("{}", ["--target"], {}, None, "missing field `url` at line 1 column 2", []),
            (good, ["--release", "--target"], {}, None, "--target requires an argument", []),
            (good, [], {}, empty_dir, "No such file or directory (os error 2)", []),
            (good, [], {"FAKE_CARGO_METADATA_EXIT": "1"}, None, "cargo metadata failed",
             ["metadata"]),
            (good, [], {"FAKE_CARGO_METADATA": "warning: not json"}, None,
             "expected value at line 1 column 1", ["metadata"]),
            (good, [], {"FAKE_CARGO_METADATA": '"x"'}, None,
             'invalid type: string "x", expected struct CargoMetadata at line 1 column 3',
             ["metadata"]),
            (good, [], {"FAKE_CARGO_METADATA": '{"packages":[5]}'}, None,
             "invalid type: integer `5`, expected struct Package at line 1 column 14",
             ["metadata"]),
            (good, [], {"FAKE_CARGO_METADATA": '{"packages":[{"name":"n"}]}'}, None,
             "missing field `version` at line 1 column 25", ["metadata"]),
            (good, [], {"FAKE_CARGO_METADATA": '{"packages":[]}'}, None,
             "cargo metadata listed no packages: nothing to publish", ["metadata"]),
            (good, [], {"FAKE_CARGO_BUILD_EXIT": "101"}, None, "cargo build failed",
             ["metadata", "build"]),
            (good, [], {"FAKE_CARGO_BUILD_EXIT": "signal"}, None, "cargo build failed",
             ["metadata", "build"]),
            # pw may be left out only when VAULTFAIR_PASSWORD is set.
            ('{"url":"u","profile":"d","prefix":"x"}', [], {}, None,
             "missing field `pw` at line 1 column 38", []),
            ('{"url":"u","pw":null,"profile":"d","prefix":5}', [], {"VAULTFAIR_PASSWORD": "x"}, None,
             "invalid type: integer `5`, expected a string at line 1 column 45", []),
            (good, ["--profile"], {}, None, "--profile requires an argument", []),
            (good, [], {"VAULTFAIR_TRIES": "0"}, None,
             'VAULTFAIR_TRIES must be a whole number from 1 to 10, not "0"', []),
            (good, [], {"VAULTFAIR_STALL_TIMEOUT": "60s"}, None,
             'VAULTFAIR_STALL_TIMEOUT must be a whole number from 1 to 3600, not "60s"', []),
        ]
        for config, args, env, path, message, runs in cases:
            with self.subTest(message=message, config=config, args=args):
                result, cargo_runs = self.run_failing(config, args, env, path)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(), f"Error: {message}\n")
                self.assertEqual(cargo_runs, runs)
                self.assertNotIn(b"All done!", result.stdout)

    def test_target_dir_that_is_not_a_directory(self):
        with PackageDir() as pkg:
            write_config(pkg.path)
            make_artifact(pkg.path, "target/debug")
            result = pkg.run([])
            self.assertEqual(result.stderr, b"Error: Not a directory (os error 20)\n")


class ArtifactChoice(unittest.TestCase):
    def test_selection_rules_keep_listing_order(self):
        with PackageDir() as pkg, UploadServer() as server:
            write_config(pkg.path, url=server.url())
            d = os.path.join(pkg.path, "target", "debug")
            selected = {
                make_artifact(pkg.path, "target/debug/app.wasm", mode=0o444),
                make_artifact(pkg.path, "target/debug/notes.txt", mode=0o644),
                make_artifact(pkg.path, "target/debug/group-writable", mode=0o464),
                make_artifact(pkg.path, "target/debug/others-writable", mode=0o446),
                make_artifact(pkg.path, "target/debug/tool", mode=0o755),
                os.path.join(d, "link-to-writable"),
            }
            make_artifact(pkg.path, "target/debug/APP.WASM", mode=0o444)
            make_artifact(pkg.path, "target/debug/readonly-tool", mode=0o555)
            make_artifact(pkg.path, "target/debug/.hidden", mode=0o644)
            make_artifact(pkg.path, "target/debug/deps/inner", mode=0o644)
            make_artifact(pkg.path, "target/debug/app.wasm.ro", mode=0o444)
            real = make_artifact(pkg.path, "target/elsewhere/real.bin", mode=0o644)
            os.symlink(real, os.path.join(d, "link-to-writable"))
            os.symlink(os.path.join(d, "missing"), os.path.join(d, "broken-link"))
            os.symlink(os.path.join(d, "deps"), os.path.join(d, "link-to-dir"))

            result = pkg.run([])
            self.assertEqual(result.returncode, 0, result.stderr)
            listed = [os.path.join(d, name) for name in os.listdir(d)]
            expected = [os.path.relpath(p, pkg.path) for p in listed if p in selected]
            uploading = [line for line in result.stdout.decode().splitlines()
                         if line.startswith("Uploading ")]
            self.assertEqual(uploading, [f'Uploading "{p}" -> /p/demo/1.2.3/debug...'
                                         for p in expected])
            self.assertEqual([u.parts[0].filename for u in server.uploads],
                             [os.path.basename(p) for p in expected])

    def test_the_extension_is_the_text_after_the_last_dot_even_in_a_name_that_is_not(self):
        # Read-only files, so only the extension can select them.
        with PackageDir() as pkg, UploadServer() as server:
            write_config(pkg.path, url=server.url())
            make_artifact(pkg.path, b"target/debug/\xff_ro.wasm", mode=0o444)
            make_artifact(pkg.path, b"target/debug/ro.\xffwasm", mode=0o444)
            result = pkg.run([])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual([u.parts[0].filename for u in server.uploads], ["\ufffd_ro.wasm"])

    def test_directory_without_candidates(self):
        with PackageDir() as pkg:
            write_config(pkg.path)
            make_artifact(pkg.path, "target/release/.cargo-lock")
            make_artifact(pkg.path, "target/release/build/x")
            os.makedirs(os.path.join(pkg.path, "target/release/deps"))
            result = pkg.run(["--release"])
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr,
                             b'Error: No build artifacts found in "target/release"\n')


if __name__ == "__main__":
    unittest.main()
