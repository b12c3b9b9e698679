# Writes to the named file a multipart/alternative message (plain and HTML
# text) with one attachment, as Python's email package makes it.
import sys
from email.message import EmailMessage

msg = EmailMessage()
msg["From"] = "Zhang San <zs@example.org>"
msg["To"] = "li@example.org, wang@example.org"
msg["Subject"] = "alt test"
msg["Date"] = "Tue, 15 Dec 2026 10:08:57 +0800"
msg.set_content("plain text\n")
msg.add_alternative("<p>html text</p>\n", subtype="html")
msg.add_attachment(b"\x00\x01\x02abc", maintype="application", subtype="octet-stream", filename="data.bin")
with open(sys.argv[1], "wb") as f:
    f.write(msg.as_bytes(policy=msg.policy.clone(linesep="\r\n")))
