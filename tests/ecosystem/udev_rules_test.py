# SPDX-License-Identifier: BSD-2-Clause
"""packaging/70-quorbel.rules, read by a small model of udev's matching: which device nodes
get the "uaccess" tag, and that no rule opens a node to other users."""
import os
import pathlib
import re

import pytest

RULES = pathlib.Path(os.environ.get("QUORBEL_SOURCE_DIR", pathlib.Path(__file__).parents[2])) \
    / "packaging" / "70-quorbel.rules"
TERM = re.compile(r'\s*([A-Z]+)(?:\{(\w+)\})?\s*(==|!=|\+=|=)\s*"([^"]*)"\s*,?')


def parse(text):
    rules = []
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        terms, at = [], 0
        while at < len(line):
            m = TERM.match(line, at)
            assert m, f"cannot read {line[at:]!r}"
            terms.append(m.groups())
            at = m.end()
        rules.append(terms)
    return rules


def matches(pattern, value):
    return value is not None and any(re.fullmatch(p.replace("*", ".*"), value)
                                     for p in pattern.split("|"))


def apply(rules, device):
    """The tags and assignments the rules give device: {subsystem, action, parents}."""
    tags, assigned, skip_to = set(), {}, None
    for terms in rules:
        if skip_to:
            if ("LABEL", None, "=", skip_to) in terms:
                skip_to = None
            continue
        ok = True
        attrs = [(k, op, v) for key, k, op, v in terms if key == "ATTRS"]
        for key, _, op, value in terms:
            if op in ("==", "!=") and key in ("SUBSYSTEM", "ACTION"):
                hit = matches(value, device[key.lower()])
                ok &= hit if op == "==" else not hit
        # All ATTRS of one rule must hold on one and the same parent.
        if attrs:
            ok &= any(all(matches(v, parent.get(k)) for k, _, v in attrs)
                      for parent in device["parents"])
        if not ok:
            continue
        for key, _, op, value in terms:
            if key == "TAG" and op == "+=":
                tags.add(value)
            elif key == "GOTO":
                skip_to = value
            elif key in ("MODE", "GROUP", "OWNER"):
                assigned[key] = value
    return tags, assigned


def device(subsystem, vendor, product, action="add"):
    usb = {"idVendor": vendor, "idProduct": product}
    return {"subsystem": subsystem, "action": action, "parents": [{}, usb, {"idVendor": "1d6b"}]}


@pytest.fixture(scope="module")
def rules():
    return parse(RULES.read_text())


@pytest.mark.parametrize("subsystem", ["hidraw", "scsi_generic", "block"])
@pytest.mark.parametrize("vendor, product", [("3689", "3689"), ("3689", "4040"), ("2020", "4040")])
def test_the_keys_nodes_are_given_to_the_seat_user(rules, subsystem, vendor, product):
    assert apply(rules, device(subsystem, vendor, product)) == ({"uaccess"}, {})


@pytest.mark.parametrize("dev", [
    device("hidraw", "046d", "c077"),         # another HID device
    device("hidraw", "2020", "3689"),         # a vendor and a product of different keys
    device("input", "3689", "3689"),          # the key's other nodes
    device("hidraw", "3689", "3689", action="remove"),
], ids=["other device", "mixed pair", "input node", "removal"])
def test_nothing_else_is_touched(rules, dev):
    assert apply(rules, dev) == (set(), {})


def test_no_rule_sets_modes_or_owners(rules):
    # Access goes through the seat's ACL alone; a MODE could open the nodes to every user.
    assert not [t for terms in rules for t in terms if t[0] in ("MODE", "GROUP", "OWNER")]
