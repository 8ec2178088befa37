"""vaultfair-releaser against a file server that takes the whole upload and
then never answers nor closes: the run must not hang. curl's stall check
(VAULTFAIR_STALL_TIMEOUT, here 2 s, without a byte moving) covers the wait
for the answer too, so the run ends with the failure report a few seconds
in (curl averages the speed over its last few seconds). The stall bound
itself, the stop in the middle of a body included, is shown with a 1 s
bound in the HTTP client's unit tests."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
from http_peer import HttpPeer  # noqa: E402
from releaser_harness import PASSWORD, PackageDir, make_artifact, write_config  # noqa: E402


class StalledServer(unittest.TestCase):
    def test_server_that_never_answers_ends_the_run_after_the_stall_bound_without_progress(self):
        with PackageDir() as pkg, HttpPeer([{"action": "stall"}]) as peer:
            write_config(pkg.path, url=peer.url.rstrip("/"))
            make_artifact(pkg.path, "target/debug/one")
            make_artifact(pkg.path, "target/debug/two")
            result = pkg.run([], env={"VAULTFAIR_STALL_TIMEOUT": "2"})

            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertEqual(result.stderr.decode(), (
                "Error: Timeout was reached\n\nCaused by:\n"
                "    Operation too slow. Less than 1 bytes/sec transferred the last 2 seconds\n"))
            self.assertNotIn(PASSWORD.encode(), result.stdout + result.stderr)
            self.assertNotIn(b"All done!", result.stdout)
            # The whole artifact arrived: it was the answer that never came.
            self.assertEqual(len(peer.requests), 1)
            self.assertEqual(peer.requests[0]["parts"][0]["content"], b"artifact")


if __name__ == "__main__":
    unittest.main()
