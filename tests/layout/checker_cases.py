"""The verdict of a checker's table of cases, shared by the checkers' tests."""


def verdict(cases, run):
    """Each case is (args..., exit code, words): run(*args) must give that exit
    code and output holding every word. Prints each failure; 1 if any."""
    failures = []
    for case in cases:
        args, code, words = case[:-2], case[-2], case[-1]
        got, out = run(*args)
        if got != code or any(w not in out for w in words):
            failures.append("%r: exit %d, wanted %d; output:\n%s" % (args, got, code, out))
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0
