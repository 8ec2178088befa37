"""What a release pipeline asks of vaultfair-releaser beyond one plain run:
the password from the environment, a dry run, checksums and retries."""

import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
from releaser_harness import PASSWORD, PackageDir, make_artifact, write_config  # noqa: E402
from test_releaser_upload import closed_port, lines  # noqa: E402
from upload_server import UploadServer, query_value  # noqa: E402

WITHOUT_SETTINGS = ["VAULTFAIR_PASSWORD", "VAULTFAIR_TRIES", "VAULTFAIR_STALL_TIMEOUT"]


class PasswordFromTheEnvironment(unittest.TestCase):
    def test_variable_set_even_to_empty_text_is_the_password(self):
        secret = "p#x&y=1 %\u00e9+"
        # (pw in release.json or None to leave it out, variable, password the server reads)
        cases = [(None, secret, secret), ("in-the-file", secret, secret), (None, "", ""),
                 ("in-the-file", None, "in-the-file")]
        for pw, variable, received in cases:
            with self.subTest(pw=pw, variable=variable), PackageDir() as pkg, UploadServer() as server:
                if pw is None:
                    write_config(pkg.path, raw=f'{{"url": "{server.url()}", "profile": "d", "prefix": "/p"}}')
                else:
                    write_config(pkg.path, url=server.url(), pw=pw)
                make_artifact(pkg.path, "target/debug/app")
                env = {} if variable is None else {"VAULTFAIR_PASSWORD": variable}
                result = pkg.run([], env=env, unset=WITHOUT_SETTINGS)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(query_value(server.uploads[0].query, "pw"), [received])
                if received:
                    self.assertNotIn(received.encode(), result.stdout + result.stderr)


class DryRun(unittest.TestCase):
    def test_everything_but_the_uploads(self):
        for extra in ([], ["--checksums"]):
            with self.subTest(extra=extra), PackageDir() as pkg, UploadServer() as server:
                write_config(pkg.path, url=server.url())
                make_artifact(pkg.path, "target/debug/app.wasm", b"12345", 0o444)
                make_artifact(pkg.path, "target/debug/app", b"")
                order = os.listdir(os.path.join(pkg.path, "target/debug"))
                result = pkg.run(["--dry-run", "-v", *extra], unset=WITHOUT_SETTINGS)

                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")
                url = f"{server.url()}/p/demo/1.2.3/debug?j&pw=***"
                shown = {"app.wasm": "application/wasm, 5 bytes", "app": "application/octet-stream, 0 bytes"}
                expected = ["Preparing to publish demo v1.2.3", "fake cargo: building"]
                expected += [f'Would upload "target/debug/{name}" to {url} as {shown[name]}' for name in order]
                if extra:
                    expected.append(f"Would upload SHA256SUMS to {url} as text/plain, listing the accepted "
                                    "artifacts")
                self.assertEqual(lines(result.stdout), expected + ["Dry run: nothing was sent."])
                self.assertEqual(server.requests, 0)
                # The publisher's own options do not reach cargo.
                self.assertEqual([run["argv"] for run in pkg.cargo_runs()][1], ["build", "-v"])


class Checksums(unittest.TestCase):
    def test_each_accepted_artifact_is_summed_and_listed_for_sha256sum(self):
        contents = {"app": os.urandom(300000), "we\\\\ird name \u00e9": b"odd name", "refused": b"r",
                    "empty": b""}
        with PackageDir() as pkg, tempfile.TemporaryDirectory() as copies:
            for name, data in contents.items():
                make_artifact(pkg.path, f"target/debug/{name}", data)
            order = os.listdir(os.path.join(pkg.path, "target/debug"))
            statuses = [403 if name == "refused" else 200 for name in order]
            with UploadServer(statuses=statuses) as server:
                write_config(pkg.path, url=server.url())
                result = pkg.run(["--checksums"], unset=WITHOUT_SETTINGS)

            self.assertEqual(result.returncode, 1)
            expected = ["Preparing to publish demo v1.2.3", "fake cargo: building"]
            for name in order:
                expected.append(f'Uploading "target/debug/{name}" -> /p/demo/1.2.3/debug...'.replace(
                    "\\\\", "\\\\\\\\"))
                if name != "refused":
                    expected += ['Upload success: {"ok":true}',
                                 "SHA-256: " + hashlib.sha256(contents[name]).hexdigest()]
            expected += ["Uploading SHA256SUMS -> /p/demo/1.2.3/debug...", 'Upload success: {"ok":true}']
            self.assertEqual(lines(result.stdout), expected)
            self.assertEqual(lines(result.stderr)[-1], '    "target/debug/refused": 403 Forbidden')
            self.assertIn("Error: the file server rejected 1 of 5 artifacts", lines(result.stderr))

            *artifacts, listing = server.uploads
            self.assertEqual((listing.parts[0].filename, listing.parts[0].content_type),
                             ("SHA256SUMS", "text/plain"))
            # The server's copies pass sha256sum's own check; the refused one
            # is not listed.
            for upload in server.uploads:
                if upload.parts[0].filename != "refused":
                    with open(os.path.join(copies, upload.parts[0].filename), "wb") as f:
                        f.write(upload.parts[0].data)
            check = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=copies,
                                   capture_output=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
            self.assertEqual(len(listing.parts[0].data.splitlines()), 3)
            self.assertNotIn(b"refused", listing.parts[0].data)


class Retries(unittest.TestCase):
    def test_answers_of_an_overloaded_server_are_retried_after_their_wait(self):
        app = '    "target/debug/app"'
        # (statuses, Retry-After, VAULTFAIR_TRIES, standard error, tries made, exit status)
        cases = [
            ([503, 502, 200], None, "3", ["Upload failed: 503 Service Unavailable", "Retrying in 1 s (try 2 of 3)",
                                          "Upload failed: 502 Bad Gateway", "Retrying in 2 s (try 3 of 3)"], 3, 0),
            # The server's wait wins over the doubling. (429 has no RFC 9110 phrase.)
            ([503, 429, 200], "1", "3", ["Upload failed: 503 Service Unavailable", "Retrying in 1 s (try 2 of 3)",
                                         "Upload failed: 429 <unknown status code>", "Retrying in 1 s (try 3 of 3)"],
             3, 0),
            ([500, 500], None, "2", ["Upload failed: 500 Internal Server Error", "Retrying in 1 s (try 2 of 2)",
                                     "Upload failed: 500 Internal Server Error",
                                     "Error: the file server rejected 1 of 1 artifacts", "", "Caused by:",
                                     f"{app}: 500 Internal Server Error"], 2, 1),
            # Other refusals are final, and without the setting nothing is retried.
            ([409], None, "3", ["Upload failed: 409 Conflict", "Error: the file server rejected 1 of 1 artifacts",
                                "", "Caused by:", f"{app}: 409 Conflict"], 1, 1),
            ([503], None, None, ["Upload failed: 503 Service Unavailable",
                                 "Error: the file server rejected 1 of 1 artifacts", "", "Caused by:",
                                 f"{app}: 503 Service Unavailable"], 1, 1),
        ]
        for statuses, retry_after, tries, err, made, status in cases:
            with self.subTest(statuses=statuses, tries=tries), PackageDir() as pkg, \
                    UploadServer(statuses=statuses, retry_after=retry_after) as server:
                write_config(pkg.path, url=server.url())
                make_artifact(pkg.path, "target/debug/app", b"whole file")
                env = {} if tries is None else {"VAULTFAIR_TRIES": tries}
                result = pkg.run([], env=env, unset=WITHOUT_SETTINGS)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(lines(result.stderr), err)
                self.assertEqual(lines(result.stdout).count('Uploading "target/debug/app" -> /p/demo/1.2.3/debug...'),
                                 1)
                # Each try sends the whole file again.
                self.assertEqual([u.parts[0].data for u in server.uploads], [b"whole file"] * made)

    def test_a_failed_connection_is_retried_then_ends_the_run(self):
        with PackageDir() as pkg:
            write_config(pkg.path, url=f"http://127.0.0.1:{closed_port()}")
            make_artifact(pkg.path, "target/debug/app")
            result = pkg.run([], env={"VAULTFAIR_TRIES": "2"}, unset=WITHOUT_SETTINGS)
            self.assertEqual(result.returncode, 1)
            err = lines(result.stderr)
            self.assertRegex(err[0], r"^Upload error: Couldn't connect to server: .*Connection refused")
            self.assertEqual(err[1:3], ["Retrying in 1 s (try 2 of 2)", "Error: Couldn't connect to server"])
            self.assertNotIn(PASSWORD.encode(), result.stderr)


if __name__ == "__main__":
    unittest.main()
