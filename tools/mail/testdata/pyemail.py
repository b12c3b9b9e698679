# Independent reader for the mail tests: parses a message file with Python's
# email package and prints, one per line, the body's hex bytes and then for
# every attachment its file name (non-ASCII characters as '?') and its decoded bytes as hex.
import email
import email.policy
import sys

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.compat32)
parts = msg.get_payload() if msg.is_multipart() else [msg]
for i, part in enumerate(parts):
    data = part.get_payload(decode=True) or b""
    if i == 0:
        print("body", data.hex())
    else:
        # Python reads non-ASCII bytes of a parameter lossily: shown as '?'.
        name = "".join(c if ord(c) < 128 else "?" for c in (part.get_filename() or ""))
        print("attach", name.encode().hex(), data.hex())
