"""A spend of a matured coinbase as a wallet makes it: the coinbase and its
ring members read from the node, the transaction signed by the test wallet."""

import json
import subprocess

from .node import check, check_eq, scaled

RING = 16


def spend_request(c, address, height=1):
    """The test wallet's request to spend the coinbase of the block at
    `height`, paying `address`."""
    block = c.rpc("get_block", {"height": height})
    coinbase_id = block["miner_tx_hash"]
    txs = c.json("/get_transactions", {"txs_hashes": [coinbase_id]})["txs"]
    check_eq(len(txs), 1, "the coinbase by id")
    # A transaction without a prunable part (a coinbase) comes in the split form.
    coinbase_hex = txs[0]["as_hex"] or txs[0]["pruned_as_hex"] + txs[0].get("prunable_as_hex", "")
    real = c.binary("/get_o_indexes.bin", {"txid": bytes.fromhex(coinbase_id)})["o_indexes"][0]

    # Ring members: the first unlocked outputs other than the spent one.
    candidates = [i for i in range(RING + 8) if i != real]
    outs = c.binary("/get_outs.bin", {"outputs": [{"amount": 0, "index": i} for i in [real] + candidates],
                                      "get_txid": True})["outs"]
    check(outs[0]["unlocked"], "the spent coinbase output has matured")
    decoys = [{"index": i, "key": o["key"].hex(), "mask": o["mask"].hex()}
              for i, o in zip(candidates, outs[1:]) if o["unlocked"]][:RING - 1]
    check_eq(len(decoys), RING - 1, "unlocked decoys")
    fee = c.rpc("get_fee_estimate")
    return {
        "tx": coinbase_hex, "output_index": 0, "global_index": real, "real_mask": outs[0]["mask"].hex(),
        "decoys": decoys,
        "destination": address, "fee_per_byte": fee["fee"], "quantization_mask": fee.get("quantization_mask", 1),
    }


def signed_spend(wallet, request):
    """The signed transaction: tx_blob, tx_hash, key_image, fee."""
    r = subprocess.run([wallet, "spend"], input=json.dumps(request), capture_output=True, text=True,
                       timeout=scaled(120))
    check_eq(r.returncode, 0, "spend: %s" % r.stderr[-500:])
    return json.loads(r.stdout)
