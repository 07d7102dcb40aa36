#!/usr/bin/python3
"""A local stand-in for the vault web service, for the worker's tests.

It serves HTTPS on 127.0.0.1 (port 0; the port is written to FOLDER/port),
checks what the worker sends as strictly as the real service would (content
type, compact sorted body, token, members, every Ed25519 signature with its
time window and one-time nonce) and logs each request as one JSON line to
FOLDER/log.jsonl. FOLDER/hooks.json, read at every request, makes chosen
requests fail: {"rules": [{"action": "chunk", "index": 1, "do": "fail"}]};
"do" is one of fail, stall, redirect, oversize, raw (with "body") and tamper
(with "set" and/or "payloadOf"). A stall ("seconds", 60 if not given) ends
early when the client hangs up; which came first goes to FOLDER/stalls.jsonl.
Completed sessions are written to FOLDER/sessions/ID.json; sessions put in
FOLDER/inbox/ID.json are served as if uploaded. It quits after --idle seconds
without a request, or on SIGTERM.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import re
import select
import signal
import socket
import ssl
import threading
import time
import uuid

from nacl.exceptions import BadSignatureError
from nacl.signing import VerifyKey

TOKEN = "standin-token-7f3a"
SIGNED = {"register", "list", "revoke", "download"}
MEMBERS = {
    "venues": set(),
    "register": {"boxKey", "signKey", "deviceId"},
    "list": {"deviceId"},
    "revoke": {"deviceId"},
    "create": {"venueId", "sessionDate", "bytes", "chunks", "kind", "wrappedKey", "header", "deviceId"},
    "chunk": {"sessionId", "index", "payload", "deviceId"},
    "complete": {"sessionId", "deviceId"},
    "abort": {"sessionId", "deviceId"},
    "download": {"sessionId", "index", "deviceId"},
}
WINDOW_SECONDS = 300


def unb64(text):
    if not re.fullmatch(r"[A-Za-z0-9_-]*", text):
        raise ValueError("not base64url")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class Refused(Exception):
    def __init__(self, status, why):
        super().__init__(why)
        self.status = status
        self.why = why


class Vault:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.devices = {}
        self.sessions = {}
        self.nonces = set()
        self.last_request = time.monotonic()

    def hooks(self):
        try:
            with open(os.path.join(self.folder, "hooks.json")) as f:
                return json.load(f).get("rules", [])
        except FileNotFoundError:
            return []

    def rule_for(self, body):
        for rule in self.hooks():
            if rule.get("action") not in (None, body.get("action"), body.get("route")):
                continue
            if "index" in rule and rule["index"] != body.get("index"):
                continue
            return rule
        return None

    def log(self, entry, name="log.jsonl"):
        with open(os.path.join(self.folder, name), "a") as f:
            f.write(json.dumps(entry, sort_keys=True) + "\n")

    def check_signature(self, headers, raw, sign_key):
        stamp, nonce, signature = (headers.get("X-Lyro-Time"), headers.get("X-Lyro-Nonce"),
                                   headers.get("X-Lyro-Signature"))
        if not stamp or not nonce or not signature:
            raise Refused(401, "unsigned")
        if not re.fullmatch(r"[0-9]+", stamp) or abs(int(stamp) - time.time()) > WINDOW_SECONDS:
            raise Refused(401, "time outside the window")
        if not re.fullmatch(r"[0-9a-f]{32}", nonce) or nonce in self.nonces:
            raise Refused(401, "nonce reused or malformed")
        if len(signature) != 86:
            raise Refused(401, "signature length")
        message = "\n".join(["lyro-vault-v1", stamp, nonce, hashlib.sha256(raw).hexdigest()]).encode()
        try:
            VerifyKey(sign_key).verify(message, unb64(signature))
        except (BadSignatureError, ValueError):
            raise Refused(401, "bad signature")
        self.nonces.add(nonce)

    def session(self, session_id):
        if session_id not in self.sessions:
            inbox = os.path.join(self.folder, "inbox", os.path.basename(session_id) + ".json")
            if os.path.basename(session_id) == session_id and os.path.exists(inbox):
                stored = json.load(open(inbox))
                stored["state"] = "complete"
                self.sessions[session_id] = stored
        if session_id not in self.sessions:
            raise Refused(404, "no such session")
        return self.sessions[session_id]

    def account(self, path, body):
        route = path[len("/api/"):]
        if body.get("route") != route:
            raise Refused(400, "route differs from the address")
        if route == "auth/magic-link" and set(body) == {"route", "email"}:
            return {"sent": True}
        if route == "auth/verify" and set(body) == {"route", "email", "code"}:
            if body["code"] != "123456":
                raise Refused(403, "wrong code")
            return {"token": TOKEN}
        raise Refused(404, "unknown route")

    def vault(self, headers, raw, body):
        if headers.get("Authorization") != "Bearer " + TOKEN:
            raise Refused(401, "token")
        action = body.get("action")
        if action not in MEMBERS or set(body) != MEMBERS[action] | {"action"}:
            raise Refused(400, "members")
        device_id = body.get("deviceId")
        if action in SIGNED:
            if action == "register":
                box_key, sign_key = unb64(body["boxKey"]), unb64(body["signKey"])
                if hashlib.sha256(box_key + sign_key).hexdigest() != device_id:
                    raise Refused(400, "device id is not the keys' hash")
            else:
                device = self.devices.get(device_id)
                if device is None or device["revoked"]:
                    raise Refused(403, "unknown device")
                sign_key = unb64(device["signKey"])
            self.check_signature(headers, raw, sign_key)
        if action == "venues":
            return {"venues": [{"id": "0123456789abcdef0123456789abcdef", "name": "Stand-in Hall"}]}
        if action == "register":
            self.devices[device_id] = {"boxKey": body["boxKey"], "signKey": body["signKey"], "revoked": False}
            return {"registered": True}
        if action == "list":
            return {"sessions": [{"id": k, "kind": s["kind"], "session_date": s["sessionDate"], "mock": False}
                                 for k, s in sorted(self.sessions.items())
                                 if s["deviceId"] == device_id and s["state"] == "complete"]}
        if action == "revoke":
            self.devices[device_id]["revoked"] = True
            return {"revoked": True}
        if action == "create":
            if device_id not in self.devices:
                raise Refused(403, "unknown recipient")
            session_id = uuid.uuid4().hex
            stored = {k: body[k] for k in MEMBERS["create"]}
            stored.update(state="open", payloads=[])
            self.sessions[session_id] = stored
            return {"sessionId": session_id}
        stored = self.session(body["sessionId"])
        if stored["deviceId"] != device_id:
            raise Refused(403, "another device's session")
        if action == "chunk":
            if stored["state"] != "open" or body["index"] != len(stored["payloads"]):
                raise Refused(409, "chunk out of order")
            stored["payloads"].append(body["payload"])
            return {}
        if action == "complete":
            if stored["state"] != "open" or len(stored["payloads"]) != stored["chunks"]:
                raise Refused(409, "incomplete")
            stored["state"] = "complete"
            os.makedirs(os.path.join(self.folder, "sessions"), exist_ok=True)
            with open(os.path.join(self.folder, "sessions", body["sessionId"] + ".json"), "w") as f:
                json.dump(dict(stored, sessionId=body["sessionId"]), f)
            return {}
        if action == "abort":
            stored["state"] = "aborted"
            return {}
        # download
        if stored["state"] != "complete" or not 0 <= body["index"] < stored["chunks"]:
            raise Refused(404, "no such chunk")
        reply = {k: stored[k] for k in ("chunks", "bytes", "kind", "venueId", "sessionDate", "header", "wrappedKey")}
        reply["payload"] = stored["payloads"][body["index"]]
        return reply


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Without this each reply waits for the client's delayed acknowledgement.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, *args):
        pass

    def hangs_up_within(self, seconds):
        """Whether the client closes the connection before `seconds` pass."""
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            if not select.select([self.connection], [], [], left)[0]:
                return False
            try:
                if not self.connection.recv(4096):
                    return True
            except OSError:  # a reset, or the TLS session cut off
                return True
        return False

    def send(self, status, payload, extra=()):
        data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        vault = self.server.vault
        raw = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        entry = {"path": self.path, "signed": "X-Lyro-Signature" in self.headers, "bytes": len(raw),
                 "time": self.headers.get("X-Lyro-Time"), "nonce": self.headers.get("X-Lyro-Nonce")}
        with vault.lock:
            vault.last_request = time.monotonic()
            try:
                body = json.loads(raw)
                if not isinstance(body, dict):
                    raise Refused(400, "not an object")
                for key in ("action", "route", "index", "sessionId"):
                    if key in body:
                        entry[key] = body[key]
                if self.headers.get("Content-Type") != "application/json":
                    raise Refused(415, "content type")
                if json.dumps(body, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode() != raw:
                    raise Refused(400, "body is not compact sorted JSON")
                rule = vault.rule_for(body)
                if rule is None or rule["do"] == "tamper":
                    reply = vault.account(self.path, body) if self.path.startswith("/api/") else \
                        vault.vault(self.headers, raw, body) if self.path == "/vault/" else None
                    if reply is None:
                        raise Refused(404, "path")
            except Refused as refusal:
                entry.update(status=refusal.status, why=refusal.why)
                vault.log(entry)
                self.send(refusal.status, {"error": refusal.why})
                return
            except (ValueError, KeyError, TypeError) as error:
                entry.update(status=400, why=repr(error))
                vault.log(entry)
                self.send(400, {"error": "bad request"})
                return
            entry["status"] = 200 if rule is None else rule["do"]
            vault.log(entry)
        if rule is None:
            self.send(200, reply)
        elif rule["do"] == "fail":
            self.send(500, {"error": "hooked failure"})
        elif rule["do"] == "redirect":
            self.send(302, {}, [("Location", "https://127.0.0.1:%d/vault/" % self.server.server_address[1])])
        elif rule["do"] == "oversize":
            self.send(200, b'{"pad":"' + b"x" * (1500001 - 10) + b'"}')
        elif rule["do"] == "raw":
            self.send(200, rule["body"].encode())
        elif rule["do"] == "stall":
            hung_up = self.hangs_up_within(rule.get("seconds", 60))
            vault.log(dict(entry, ended="client hung up" if hung_up else "stall over"), "stalls.jsonl")
        elif rule["do"] == "tamper":
            # The real reply with members replaced; "payloadOf" serves another chunk's payload.
            if "payloadOf" in rule:
                reply["payload"] = vault.session(body["sessionId"])["payloads"][rule["payloadOf"]]
            reply.update(rule.get("set", {}))
            self.send(200, reply)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--idle", type=float, default=600)
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.vault = Vault(args.folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    def watch_idle():
        while time.monotonic() - server.vault.last_request < args.idle:
            time.sleep(1)
        stop()

    signal.signal(signal.SIGTERM, stop)
    threading.Thread(target=watch_idle, daemon=True).start()
    port_file = os.path.join(args.folder, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
