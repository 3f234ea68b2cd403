"""One long-lived peer process for a whole test group instead of one per
request: the interpreter and the client libraries (the RPC stubs take half
a second to import) are loaded once. Each line on standard input is one
request, a JSON list of the arguments the peer's command line would have
had; each is answered by one line on standard output, the JSON object the
peer would have printed, or {"peer_error": <traceback>} when it raised.
Standard input's end ends the peer. A request line is bounded in length."""

import json
import sys
import traceback

REQUEST_LIMIT = 1 << 20


def serve(run):
    """Answers the requests on standard input with run(argument list)."""
    while True:
        line = sys.stdin.readline(REQUEST_LIMIT + 1)
        if not line:
            return
        try:
            if len(line) > REQUEST_LIMIT:
                raise ValueError("request longer than %d bytes" % REQUEST_LIMIT)
            args = json.loads(line)
            if not isinstance(args, list) or not all(isinstance(a, str) for a in args):
                raise ValueError("a request is a list of texts")
            answer = run(args)
        except Exception:  # the test judges; the peer keeps serving
            answer = {"peer_error": traceback.format_exc()}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()
