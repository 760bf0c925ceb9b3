#!/usr/bin/python3
"""A scripted ManageSieve server for what Dovecot cannot be made to do.

--script is a JSON file {"connections": [[step, ...], ...]}: connection i runs list i (the last list
repeats). Steps: {"send": text} (each character one byte), {"expect": regex} (one line, CRLF removed,
re.search), {"literal": true} (reads the "{n+}" literal that the last expected line announced, and its
CRLF), {"read": n}, {"wait_ms": n}, {"starttls": true}, {"stall": true} (keeps reading, answers nothing),
{"freeze": true} (stops reading altogether: a TLS close-notify is never answered), {"close": true}.
Every byte the client sends is appended to DIR/conn-<i>.in (decrypted after STARTTLS) and events go to
DIR/events.jsonl, as fake_imap.py does.
"""
import functools

import fake_imap

# the same steps, without IMAP's tags, with ManageSieve's BYE and matched lines shortened in the events
run_script = functools.partial(
    fake_imap.run_script, bye=b'BYE "fake server: unexpected line"\r\n', tagged=False, shown=200)

if __name__ == "__main__":
    fake_imap.main(run_script)
