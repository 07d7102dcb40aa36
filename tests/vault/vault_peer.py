#!/usr/bin/python3
"""An independent peer for the vault tests, built on PyNaCl and struct only.

identity FILE                       check a device identity's keys belong together
archive-read ARCHIVE FOLDER         unpack a session archive into FOLDER
archive-write FOLDER ARCHIVE        pack FOLDER's files (sorted) into ARCHIVE
open-upload SESSION IDENTITY OUT    decrypt an uploaded session (JSON) to OUT
push-session ARCHIVE IDENTITY META OUT   encrypt ARCHIVE for IDENTITY as a session (JSON)
"""
import base64
import hashlib
import json
import os
import struct
import sys

from nacl import bindings as b
from nacl.public import PrivateKey, PublicKey, SealedBox
from nacl.signing import SigningKey

MAGIC = b"LYRO-VAULT-ARCHIVE-v1\n"
CHUNK = 1048576


def unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def chunk_data(meta, index, chunks):
    return ":".join([meta["sessionId"], meta["kind"], meta["venueId"], meta["sessionDate"],
                     str(index), str(chunks)]).encode()


def identity(path):
    ident = json.load(open(path))
    box_key, box_secret = unb64(ident["boxKey"]), unb64(ident["boxSecret"])
    sign_key, sign_secret = unb64(ident["signKey"]), unb64(ident["signSecret"])
    assert len(box_key) == 32 and len(box_secret) == 32 and len(sign_key) == 32 and len(sign_secret) == 64
    assert bytes(PrivateKey(box_secret).public_key) == box_key, "boxSecret does not give boxKey"
    assert sign_secret[32:] == sign_key, "signSecret does not end with signKey"
    assert bytes(SigningKey(sign_secret[:32]).verify_key) == sign_key, "seed does not give signKey"
    assert ident["id"] == hashlib.sha256(box_key + sign_key).hexdigest(), "id is not the keys' hash"
    for name in ("boxKey", "boxSecret", "signKey", "signSecret"):
        assert b64(unb64(ident[name])) == ident[name], name + " is not canonical base64url"
    print("identity ok")


def archive_read(path, folder):
    data = open(path, "rb").read()
    assert data[:22] == MAGIC
    pos = 22
    while True:
        (length,) = struct.unpack_from(">i", data, pos)
        pos += 4
        if length == 0:
            break
        name = data[pos:pos + length].decode()
        pos += length
        (size,) = struct.unpack_from(">q", data, pos)
        pos += 8
        target = os.path.join(folder, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as out:
            out.write(data[pos:pos + size])
        pos += size
    assert pos == len(data), "bytes after the end marker"


def archive_write(folder, path):
    with open(path, "wb") as out:
        out.write(MAGIC)
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                full = os.path.join(root, name)
                rel = os.path.relpath(full, folder).encode()
                content = open(full, "rb").read()
                out.write(struct.pack(">i", len(rel)) + rel + struct.pack(">q", len(content)) + content)
        out.write(struct.pack(">i", 0))


def open_upload(session_path, identity_path, out_path):
    session = json.load(open(session_path))
    ident = json.load(open(identity_path))
    box = SealedBox(PrivateKey(unb64(ident["boxSecret"])))
    key = box.decrypt(unb64(session["wrappedKey"]))
    state = b.crypto_secretstream_xchacha20poly1305_state()
    b.crypto_secretstream_xchacha20poly1305_init_pull(state, unb64(session["header"]), key)
    chunks = session["chunks"]
    assert len(session["payloads"]) == chunks
    tags = []
    with open(out_path, "wb") as out:
        for index, payload in enumerate(session["payloads"]):
            plain, tag = b.crypto_secretstream_xchacha20poly1305_pull(
                state, unb64(payload), chunk_data(session, index, chunks))
            tags.append(tag)
            out.write(plain)
    expected = [b.crypto_secretstream_xchacha20poly1305_TAG_MESSAGE] * (chunks - 1) + \
        [b.crypto_secretstream_xchacha20poly1305_TAG_FINAL]
    assert tags == expected, "tags %r" % tags
    assert os.path.getsize(out_path) == session["bytes"]
    print("opened %d chunks" % chunks)


def push_session(archive_path, identity_path, meta_json, out_path):
    meta = json.loads(meta_json)
    ident = json.load(open(identity_path))
    data = open(archive_path, "rb").read()
    key = b.crypto_secretstream_xchacha20poly1305_keygen()
    state = b.crypto_secretstream_xchacha20poly1305_state()
    header = b.crypto_secretstream_xchacha20poly1305_init_push(state, key)
    chunks = (len(data) + CHUNK - 1) // CHUNK
    payloads = []
    for index in range(chunks):
        tag = b.crypto_secretstream_xchacha20poly1305_TAG_FINAL if index == chunks - 1 else \
            b.crypto_secretstream_xchacha20poly1305_TAG_MESSAGE
        payloads.append(b64(b.crypto_secretstream_xchacha20poly1305_push(
            state, data[index * CHUNK:(index + 1) * CHUNK], chunk_data(meta, index, chunks), tag)))
    session = dict(meta)
    session.update(bytes=len(data), chunks=chunks, header=b64(header), payloads=payloads,
                   wrappedKey=b64(SealedBox(PublicKey(unb64(ident["boxKey"]))).encrypt(key)))
    json.dump(session, open(out_path, "w"))


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {"identity": identity, "archive-read": archive_read, "archive-write": archive_write,
     "open-upload": open_upload, "push-session": push_session}[command](*args)
