"""Prints what the notifier publishes to the demo's MQTT broker, one line
per message, beside the push receiver's output.

Run: mqtt_watch.py PORT   (the broker on 127.0.0.1:PORT)
"""

import json
import sys
import time

import paho.mqtt.client as paho

CYAN, BOLD, DIM, RESET = "\033[36m", "\033[1m", "\033[2m", "\033[0m"
# The notifier's status line shares the terminal and has no line end; on a
# terminal each message clears it first (the next frame draws it again).
CLEAR_LINE = "\r\033[K"
if not sys.stdout.isatty():
    CYAN = BOLD = DIM = RESET = CLEAR_LINE = ""


def describe(topic, payload):
    if topic.startswith("homeassistant/"):
        config = json.loads(payload)
        return f"{DIM}[mqtt] {topic}: {config.get('name')} of {config.get('device', {}).get('name')}{RESET}"
    if topic.endswith("/strike"):
        return f"{CYAN}{BOLD}[mqtt] {topic} {payload}{RESET}"
    return f"{CYAN}[mqtt] {topic} {payload}{RESET}"


def main():
    port = int(sys.argv[1])
    client = paho.Client(client_id="stormlark-demo-watch", clean_session=True)
    client.on_connect = lambda c, _u, _f, rc: rc == 0 and c.subscribe([("stormlark/#", 1), ("homeassistant/#", 1)])
    client.on_message = lambda _c, _u, message: print(
        CLEAR_LINE + describe(message.topic, message.payload.decode("utf-8", errors="replace")), flush=True)
    for _ in range(50):  # the broker may still be starting
        try:
            client.connect("127.0.0.1", port, keepalive=30)
            break
        except OSError:
            time.sleep(0.1)
    else:
        print(f"[mqtt] no broker on 127.0.0.1:{port}", file=sys.stderr)
        return 1
    client.loop_forever()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        pass
