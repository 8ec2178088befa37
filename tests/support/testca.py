"""A throw-away certificate authority for tests, made with the openssl CLI.

make_ca(dir) creates a CA and one server certificate whose names cover
127.0.0.1, localhost and any extra DNS names (wildcards allowed). Point the
programs at ca.pem with SSL_CERT_FILE; give cert.pem/key.pem to the server.
"""

import os
import ssl
import subprocess
from dataclasses import dataclass


@dataclass
class TestCA:
    ca_pem: str
    cert_pem: str
    key_pem: str

    def server_context(self) -> ssl.SSLContext:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.cert_pem, self.key_pem)
        return ctx


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(directory: str, dns_names=("localhost",), ca_name="stormlark test CA") -> TestCA:
    os.makedirs(directory, exist_ok=True)
    d = directory
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", f"/CN={ca_name}", "-keyout", "ca.key", "-out", "ca.pem",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    names = ",".join([f"DNS:{n}" for n in dns_names] + ["IP:127.0.0.1"])
    with open(os.path.join(d, "ext.cnf"), "w") as f:
        f.write(f"subjectAltName={names}\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n")
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={dns_names[0]}",
             "-keyout", "key.pem", "-out", "server.csr", cwd=d)
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-days", "2", "-extfile", "ext.cnf", "-out", "cert.pem", cwd=d)
    return TestCA(os.path.join(d, "ca.pem"), os.path.join(d, "cert.pem"), os.path.join(d, "key.pem"))


if __name__ == "__main__":
    import sys
    ca = make_ca(sys.argv[1], tuple(sys.argv[2:]) or ("localhost",))
    print(ca.ca_pem)
