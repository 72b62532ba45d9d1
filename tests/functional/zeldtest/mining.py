"""Mining rounds against a node as an outside miner does: ask for a job, solve
every lane from the job's fields, submit."""

import subprocess

from . import lanes
from .node import RpcError, check, check_eq, scaled

_address = None


def wallet_address(wallet):
    global _address
    if _address is None:
        _address = subprocess.run([wallet, "address"], capture_output=True, text=True, timeout=scaled(60),
                                  check=True).stdout.strip()
    return _address


def job(client, address, mask=7):
    return client.rpc("get_zeld_mining_job", {"lane_mask": mask, "addresses": [address] * 3})


def submission(job_answer, mask, proofs):
    return {
        "lane_mask": mask,
        "templates": [m["template_blob"] for m in job_answer["members"]],
        "proofs": proofs,
    }


def mine_round(client, address, mask=7):
    """Mines one round; checks the answer against the job and the new height."""
    before = client.json("/get_height")["height"]
    j = job(client, address, mask)
    check_eq(j.get("status"), "OK", "job status")
    want_lanes = [k for k in range(3) if mask >> k & 1]
    check_eq([m["lane"] for m in j["members"]], want_lanes, "job lanes")
    check_eq([m["height"] for m in j["members"]], list(range(before, before + len(want_lanes))), "member heights")
    proofs = lanes.solve_job(j)
    answer = client.rpc("submit_zeld_mining_round", submission(j, mask, proofs))
    check_eq(answer.get("status"), "OK", "submission status")
    ids = answer["blocks"]
    check_eq(len(ids), len(want_lanes), "member ids")
    check_eq(answer["height"], before + len(want_lanes) - 1, "height of the last member")
    check_eq(client.json("/get_height")["height"], before + len(want_lanes), "height after the round")
    stored = [client.rpc("get_block_header_by_height", {"height": h})["block_header"]["hash"]
              for h in range(before, before + len(want_lanes))]
    check_eq(ids, stored, "answered ids against the stored members")
    return {"job": j, "ids": ids, "first_height": before, "proofs": proofs}


def rounds_from(c, height):
    """The rounds of c's chain from `height` as get_zeld_round gives them, as import_zeld_round and
    adopt_zeld_branch take them."""
    out = []
    prev = c.rpc("get_block_header_by_height", {"height": height - 1})["block_header"]["hash"]
    tip = c.json("/get_height")["height"]
    while height < tip:
        r = c.rpc("get_zeld_round", {"start_height": height, "previous_block": prev})
        out.append({"blocks": r["blocks"], "transactions": r.get("transactions", [])})
        height, prev = r["next_height"], r["last_block"]
    return out


def expect_rpc_error(fn, code, what):
    try:
        fn()
    except RpcError as e:
        check_eq(e.code, code, what)
        return e
    raise AssertionError("%s: no error" % what)


def beside_a_source(suite, node, base_rounds, spacing):
    """Starts `node` and a node "source" beside it on the suite's stepped clock,
    mines `base_rounds` rounds on `node` (the clock moved on `spacing` seconds
    before each) and imports them into the source, whose branches then fork
    from that chain. Returns the two clients."""
    node.start()
    suite.s = suite.node("source")
    suite.s.extra_env.update(suite.clock.env())
    suite.s.start()
    suite.address = wallet_address(suite.need_wallet())
    c, s = node.client(), suite.s.client()
    for _ in range(base_rounds):
        suite.clock.advance(spacing)
        mine_round(c, suite.address, 7)
    for r in rounds_from(c, 1):
        check_eq(s.rpc("import_zeld_round", r)["status"], "OK", "the source's import of a base round")
    return c, s
