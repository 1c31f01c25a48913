#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Turns one run of quorbel_bench (JSON) into docs/performance.md and docs/performance.png.

Benchmarks are named Figure/side[/work]; the side "ours" (and "portable") is the library, the
other side of the same figure is its peer in the same run. Every ratio is peer time / our time,
so above 1 means the library is faster.
"""
import argparse
import datetime
import json
import os
import statistics
import subprocess
from collections import defaultdict

OURS = ("ours", "portable")

# Figures in the order of the table: (figure, what the work argument counts, description).
FIGURES = [
    ("Sm3", "bytes", "SM3 digest"),
    ("Sm2Sign", None, "SM2Sign, 32-byte message"),
    ("Sm2SignFirstUse", None, "SM2Sign, a key not in the signer cache"),
    ("Sm2Verify", None, "SM2Verfiy, 32-byte message, a key's first use"),
    ("Sm2VerifyKnownKey", None, "SM2Verfiy, 32-byte message, a repeated key (verification cache)"),
    ("Sm2Enc", None, "SM2Enc, 32 bytes, a recipient seen before"),
    ("Sm2EncFirstUse", None, "SM2Enc, 32 bytes, a recipient's first use"),
    ("Sm2Dec", None, "SM2Dec, 32 bytes"),
    ("Sm2EncString", "bytes", "SM2EncString"),
    ("Sm2DecString", "bytes", "SM2DecString"),
    ("ByteArrayToHexString", "bytes", "ByteArrayToHexString"),
    ("HexStringToByteArray", "bytes", "HexStringToByteArray"),
    ("Exchange", None, "NT_GetIDVersion on a key path (lock, open, exchange, close)"),
    ("FindPort", "devices", "FindPort(0), the key last of the HID devices"),
    ("GetIdEmptyPath", "devices", "GetID with an empty key path, the key last"),
]

PEERS = {
    "openssl": "OpenSSL",
    "bare": "bare platform calls",
}

# Targets: figure -> (side, minimum ratio of the best times, the work sizes it applies to or
# None for all).
TARGETS = {
    ("Sm3", "ours"): (1.18, {1 << 20}),
    ("Sm3", "portable"): (1.0, None),
    ("Sm2Sign", "ours"): (15.0, None),
    ("Sm2SignFirstUse", "ours"): (15.0, None),
    ("Sm2Verify", "ours"): (6.0, None),
    ("Sm2Enc", "ours"): (12.0, None),
    ("Sm2EncFirstUse", "ours"): (10.0, None),
    ("Sm2Dec", "ours"): (6.3, None),
    ("Sm2EncString", "ours"): (12.0, None),
    ("Sm2DecString", "ours"): (6.0, None),
}
# SM3's own bound, in core cycles per byte at 1 MiB.
SM3_CYCLES_TARGET = 7.0

LIMITS = [
    ("SM3 (avx2-bmi2)",
     "The rounds: each round's new E waits on seven dependent operations from round 16 on "
     "(six before, where the A chain has no slack either): SS1's addition and rotation, the "
     "two last additions of TT2, and P0's rotation and two XORs, so a block costs at least 432 "
     "core cycles (6.75 a byte) however wide the machine is. Each round is one asm statement "
     "in the order that chain needs it, with rorx for every rotation, 21 operations a round "
     "before round 16 and 23 after and no moves: B <<< 9 and F <<< 19 go to two spare "
     "registers, B and F serve as FF's and GG's scratch, FF is the choice between A and C by "
     "B ^ C, and the state sits in ten fixed registers that cycle every five rounds. "
     "The message expansion runs for two blocks at once, one in each lane of the vector "
     "registers, a step every eight rounds and a part of one after every second round, so on "
     "a quiet core a block of a long message takes about 437 cycles (6.8 a byte), within about "
     "1% of the bound, against about 525 for OpenSSL's portable C ({sm3} at 8 KiB). Under "
     "load the figure moves more than the peer's: a neighbour on the same physical core takes "
     "issue slots the rounds need, and the chain calibration does not see that; without the "
     "vector expansion's operations the rounds lose about half as much. A call of one block "
     "alone has nothing to hide the vector expansion behind and takes the scalar rounds; "
     "64 bytes is two such calls (the message and the padding) for both sides."),
    ("SM3 (portable)",
     "Plain C rounds with renamed registers; the same dependency chain, plus the message "
     "expansion in the general registers it shares with the rounds."),
    ("SM2 arithmetic",
     "The library's own arithmetic of the SM2 curve: Montgomery field and scalar arithmetic on "
     "four 64-bit limbs (mulx/adcx/adox assembly where the CPU has BMI2 and ADX, with a "
     "squaring of its own and p's shape doing the reduction; plain C with 128-bit products "
     "elsewhere), Jacobian points with the a = -3 doubling on S = 2y (4M + 4S and nine small "
     "operations, a tripling and a halving among them). k*G reads one affine entry from each "
     "of 37 rows of 64 multiples of G (148 KiB, built once per process) by a full masked scan "
     "of the row and adds it: 37 mixed additions, no doubling. k*P uses signed 5-bit windows "
     "over the 16 multiples of P, made affine with one variable-time inversion (P is public) "
     "and scanned in full: 255 doublings and 51 mixed additions. Every secret path is checked "
     "constant-time under valgrind. Inversions of secret values, mod p and mod n, are "
     "Bernstein-Yang safegcd in constant time (590 divsteps); public ones take its "
     "variable-time form. What limits k*P and the verification sum is the doubling: near 1350 "
     "instructions, most of them carry chains (adc, sbb, adcx, adox, cmov), which this core "
     "issues at about two a cycle, so a field multiplication costs about 29 ticks whether its "
     "neighbours depend on it or not (measured: four independent chains run no faster per "
     "multiplication than one) and a doubling about 320. On this machine one such k*P is "
     "level with OpenSSL's own nistz256 on P-256 (openssl speed ecdhp256 gave 45.8 us a "
     "derive; SM2Dec, one such k*P and its checks, took 41 to 47 us in the same hour); only "
     "fewer carry-chain instructions per field "
     "operation would move it further."),
    ("SM2Sign",
     "k*G by the comb, one inversion mod p for its x, (1 + d)^-1 by the safegcd inversion "
     "mod n and the signing equation. The signer digest Z needs the public key d*G, which the "
     "interface does not pass in: the signer cache (the public keys of the last eight private "
     "keys signed with, found by SM3 over a per-domain random salt and d, d itself never "
     "kept) saves that second comb multiplication and inversion. It still pays: compare the "
     "'key not in the signer cache' row, where every signature derives d*G afresh. In a "
     "profile of a cached signature the inversion mod n takes a quarter of the time, the comb "
     "and its inversion mod p about half, SM3 (Z, H, e and the cache's tag) a tenth. Whether a "
     "key was used recently shows in the time, as it did before; everything else about d stays "
     "constant-time. What is left is the comb (37 mixed additions and 37 scans of 4 KiB "
     "rows, whose loads are near the core's load rate) and two inversions."),
    ("SM2Verfiy",
     "s*G + t*P on public values, both as width-w NAFs in one run of doublings, every "
     "addition a mixed one. A key's first use: t over P, 3P, .., 15P, computed on the curve "
     "scaled by the z of 2P (so that each step is a mixed addition) and made affine with one "
     "variable-time inversion, and s over the 1024 odd multiples of G kept with the comb "
     "table (width 12): 256 doublings, about 43 additions for t and 20 for s. The sum is never "
     "made affine: r = (e + x) mod n is checked as c Z^2 = X. The key check is the curve "
     "equation alone (cofactor 1). In a profile the doublings are two thirds of the time "
     "and the additions a fifth, the inversion 2%, SM3 (Z, H and e: seven compressions) 3%; "
     "with no endomorphism on this curve nothing shares the doublings, so the field "
     "operations are what is left to move it. A repeated key: the verification cache (eight "
     "public keys round robin, remembered on first sight, public values only, emptied with "
     "the domain) builds on a key's second use the odd multiples 1..31 of P, 2^64 P, 2^128 P "
     "and 2^192 P (affine, 4 KiB), and the sum splits t into four 64-bit parts over them and "
     "s into 63-bit parts over the comb rows of 2^(63 i) G: 64 doublings and about 70 mixed "
     "additions, so there the additions are the larger part (46% against 36%, SM3 6%, the "
     "digits 6%). The peer rotates the same keys and verifies the very same signatures."),
    ("SM2Enc",
     "k*G by the comb and k*PB in constant time, one inversion for both; the KDF and C3 are "
     "a few SM3 compressions. A recipient's first use: k*PB by the 5-bit windows, five sixths "
     "of the time, its doublings two thirds of that. A recipient seen before (the cache of "
     "public keys that verification uses too: eight keys round robin, public values only, "
     "emptied with the domain; the table is built on the key's second use, about one k*P of "
     "work): k*PB from four rows of the multiples 1..16 of PB, 2^65 PB, 2^130 PB and "
     "2^195 PB (affine, 4 KiB), the 52 digits of k split into four runs of 13 that share 60 "
     "doublings, 52 mixed additions scanned in full. Its additions are incomplete: a k whose "
     "additions would meet a doubling (a property of k alone, never met by a random k) is "
     "found in constant time and computed again by the windows. The peer rotates no keys "
     "and keeps nothing per key, so one peer figure serves both rows."),
    ("SM2Dec", "d*C1 by the 5-bit windows in constant time, C1 checked against the curve "
     "equation first: in a profile the doublings are 62% of the time, the mixed additions "
     "16%, the table's affine form 5%, the final inversion (constant time, the point is "
     "secret) 3.5%, SM3 2%. C1 is new in every ciphertext, so nothing can be kept for it."),
    ("SM2EncString / SM2DecString",
     "One (SM2EncString: two) multiplications per 128-byte piece, each with its own fresh k "
     "(the format is a run of independent ciphertexts). All the pieces of one text go to one "
     "recipient, so SM2EncString reads the key once and takes its table at once from the "
     "cache (building it when the key is new): from the second piece on every piece costs "
     "what SM2Enc to a recipient seen before costs. SM2DecString is SM2Dec per piece. The "
     "peer encrypts the same pieces one EVP_PKEY_encrypt call each on one context."),
    ("Hex text",
     "One pass over the bytes, linear in the length. Formatting copies each byte's two digits "
     "from a 256-entry pair table, one store per byte; OpenSSL's formatter looks each nibble "
     "up on its own. OpenSSL's parser "
     "calls a character-class lookup per digit and allocates nothing either, but checks each "
     "pair."),
    ("Key access",
     "Measured against the emulated machine in process, so a platform call costs what the "
     "emulator costs (a lock, a map lookup, a traffic record), not a USB round trip. The "
     "library's own share is the difference between the columns. The walk grows faster than "
     "linearly in both columns: the emulator finds a device by comparing its path with every "
     "device's path, so each open costs in proportion to the devices present; the library "
     "opens each device before the key once, as the walk requires."),
]


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = defaultdict(list)
    cycles = defaultdict(list)
    core_cycles = defaultdict(list)
    for b in data["benchmarks"]:
        if b.get("error_occurred") or b.get("run_type") == "aggregate":
            continue
        name = b.get("run_name", b["name"])
        unit = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        # Figures of whole processes keep their own clock (manual time): wall time, not the
        # benchmark process's CPU time.
        manual = "/manual_time" in name
        name = "/".join(p for p in name.split("/")
                        if p != "manual_time" and not p.startswith("iterations:"))
        runs[name].append((b["real_time"] if manual else b["cpu_time"]) * unit)
        if "cycles_per_byte" in b:
            cycles[name].append(b["cycles_per_byte"])
        if "core_cycles_per_byte" in b:
            core_cycles[name].append(b["core_cycles_per_byte"])
    # Per name: the best repetition and the median one, and how many there were.
    times = {name: (min(v), statistics.median(v), len(v)) for name, v in runs.items()}
    # Per name: ticks per byte and core cycles per byte, each best and median.
    cpb = {name: (min(v), statistics.median(v),
                  min(core_cycles[name]) if core_cycles[name] else None,
                  statistics.median(core_cycles[name]) if core_cycles[name] else None)
           for name, v in cycles.items()}
    return data.get("context", {}), times, cpb


def split(name):
    parts = name.split("/")
    figure, side = parts[0], parts[1]
    work = int(parts[2]) if len(parts) > 2 else None
    return figure, side, work


def human_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def human_work(work, kind):
    if work is None:
        return "—"
    if kind == "bytes":
        for unit, scale in (("MiB", 1 << 20), ("KiB", 1 << 10)):
            if work >= scale and work % scale == 0:
                return f"{work // scale} {unit}"
        return f"{work} B"
    return f"{work} {kind if work != 1 else kind[:-1]}"


def table(times):
    by_figure = defaultdict(dict)
    for name, t in times.items():
        figure, side, work = split(name)
        by_figure[figure][(side, work)] = t
    rows = []
    for figure, kind, label in FIGURES:
        entries = by_figure.get(figure, {})
        peers = sorted({s for s, _ in entries if s not in OURS})
        if not peers:
            continue
        peer = peers[0]
        works = sorted({w for _, w in entries}, key=lambda w: (w is None, w))
        for side in OURS:
            for work in works:
                if (side, work) not in entries or (peer, work) not in entries:
                    continue
                (ours, ours_med, _), (theirs, theirs_med, _) = entries[(side, work)], entries[(peer, work)]
                ratio = theirs / ours
                target = TARGETS.get((figure, side))
                verdict = ""
                if target and (target[1] is None or work in target[1]):
                    verdict = (f"≥ {target[0]:g}: " + ("met" if ratio >= target[0] else "**not met**"))
                rows.append((label if side == "ours" else f"{label} (portable path)",
                             human_work(work, kind), human_time(ours), human_time(ours_med),
                             PEERS.get(peer, peer), human_time(theirs), human_time(theirs_med),
                             f"{ratio:.2f}×", f"{theirs_med / ours_med:.2f}×", verdict))
    return rows, by_figure


def series(by_figure, figure, side):
    return sorted((w, t[0]) for (s, w), t in by_figure.get(figure, {}).items()
                  if s == side and w is not None)


def growth(by_figure):
    lines = []
    for figure, kind, label in FIGURES:
        if kind is None:
            continue
        for side in sorted({s for s, _ in by_figure.get(figure, {})}):
            points = series(by_figure, figure, side)
            if len(points) < 2:
                continue
            (w0, t0), (w1, t1) = points[0], points[-1]
            per0, per1 = t0 / w0, t1 / w1
            lines.append(f"| {label} | {side} | {human_work(w0, kind)} → {human_work(w1, kind)} | "
                         f"{w1 / w0:.0f}× | {t1 / t0:.1f}× | {per0:.3g} → {per1:.3g} ns per {kind[:-1]} |")
    return lines


def plot(by_figure, work_dir, png):
    panels = [
        ("SM3", [("Sm3", "ours", "library (chosen path)"), ("Sm3", "portable", "library, portable"),
                 ("Sm3", "openssl", "OpenSSL EVP SM3")], "message bytes", "ns per digest"),
        ("Hex text", [("ByteArrayToHexString", "ours", "ByteArrayToHexString"),
                      ("ByteArrayToHexString", "openssl", "OPENSSL_buf2hexstr_ex"),
                      ("HexStringToByteArray", "ours", "HexStringToByteArray"),
                      ("HexStringToByteArray", "openssl", "OPENSSL_hexstr2buf_ex")],
         "bytes", "ns per call"),
        ("SM2 string forms", [("Sm2EncString", "ours", "SM2EncString"),
                              ("Sm2EncString", "openssl", "EVP encrypt, same pieces"),
                              ("Sm2DecString", "ours", "SM2DecString"),
                              ("Sm2DecString", "openssl", "EVP decrypt, same pieces")],
         "text bytes", "ns per call"),
        ("HID walk (emulated)", [("FindPort", "ours", "FindPort"), ("FindPort", "bare", "bare walk"),
                                 ("GetIdEmptyPath", "ours", "GetID, empty path"),
                                 ("GetIdEmptyPath", "bare", "bare walk + exchange")],
         "HID devices present", "ns per call"),
    ]
    script = [f"set terminal pngcairo size 1400,1000 font ',10'", f"set output '{png}'",
              "set termoption noenhanced", "set multiplot layout 2,2", "set logscale xy", "set grid", "set key top left"]
    for i, (title, lines, xlabel, ylabel) in enumerate(panels):
        plots = []
        for j, (figure, side, label) in enumerate(lines):
            points = series(by_figure, figure, side)
            if not points:
                continue
            path = os.path.join(work_dir, f"plot_{i}_{j}.dat")
            with open(path, "w") as f:
                for w, t in points:
                    f.write(f"{w} {t}\n")
            plots.append(f"'{path}' using 1:2 with linespoints title '{label}'")
        script += [f"set title '{title}'", f"set xlabel '{xlabel}'", f"set ylabel '{ylabel}'"]
        script.append("plot " + ", ".join(plots) if plots else "plot 1 notitle")
    script.append("unset multiplot")
    gp = os.path.join(work_dir, "performance.gp")
    with open(gp, "w") as f:
        f.write("\n".join(script) + "\n")
    subprocess.run(["gnuplot", gp], check=True)


# The first call in a new process: (figure, the warm figure, the steady figure it compares
# with, label). Target: at most FIRST_CALL_TARGET times the steady call.
FIRST_CALLS = [
    ("Sm2FirstSign", "Sm2FirstSignWarm", "Sm2Sign", "IniSM2 + the first SM2Sign"),
    ("Sm2FirstVerify", "Sm2FirstVerifyWarm", "Sm2Verify", "IniSM2 + the first SM2Verfiy"),
    ("Sm2FirstGenKey", "Sm2FirstGenKeyWarm", "Sm2GenKey", "IniSM2 + the first SM2GenKeyBySoft"),
]
FIRST_CALL_TARGET = 5.0


def first_calls(times):
    def get(figure, side="ours"):
        return times.get(f"{figure}/{side}")
    if get(FIRST_CALLS[0][0]) is None:
        return []
    out = ["## The first call in a new process\n",
           "Each repetition starts five new processes (`bench/programs/sm2_first_call.c`, linked "
           "against libquorbel.so as any application); each times IniSM2 and one call with its "
           "own clock. \"After OpenSSL's start\" is the same with OpenSSL's random generators "
           "set up before the clock starts (`RAND_status()`), as in a process that used OpenSSL "
           "before: the difference is OpenSSL's own start, which the library's first draw from "
           "OpenSSL's generator pays in any process. The multiple compares the best first call "
           "with the best steady call of the table above (SM2Verfiy: a key's first use; "
           "SM2GenKeyBySoft: its own steady figure).\n",
           "| Call | New process, best | median | After OpenSSL's start, best | median | "
           "Steady call, best | Multiple, new process | Multiple, after OpenSSL's start | Target |",
           "|---|---|---|---|---|---|---|---|---|"]
    for figure, warm, steady, label in FIRST_CALLS:
        cold, hot, base = get(figure), get(warm), get(steady)
        if cold is None or hot is None or base is None:
            continue
        multiple, warm_multiple = cold[0] / base[0], hot[0] / base[0]
        verdict = (f"≤ {FIRST_CALL_TARGET:g}×: "
                   + ("met" if multiple <= FIRST_CALL_TARGET else "**not met**"))
        out.append(f"| {label} | {human_time(cold[0])} | {human_time(cold[1])} | "
                   f"{human_time(hot[0])} | {human_time(hot[1])} | {human_time(base[0])} | "
                   f"{multiple:.1f}× | {warm_multiple:.1f}× | {verdict} |")
    ours, peer = get("Sm2SignProcess"), get("Sm2SignProcess", "openssl")
    if ours and peer:
        out.append("")
        out.append("A whole signing process, spawn to exit, the same key and 32-byte message: "
                   "`quorbel sm2 sign --id ... -m ... --private-key env:NAME` beside "
                   "`openssl pkeyutl -sign -rawin -digest sm3 -pkeyopt distid:...` with the key "
                   "in a PEM file.\n")
        out.append("| Process | Best | Median |")
        out.append("|---|---|---|")
        out.append(f"| quorbel sm2 sign | {human_time(ours[0])} | {human_time(ours[1])} |")
        out.append(f"| openssl pkeyutl -sign | {human_time(peer[0])} | {human_time(peer[1])} |")
        out.append(f"| ratio (openssl / quorbel) | {peer[0] / ours[0]:.2f}× | "
                   f"{peer[1] / ours[1]:.2f}× |")
    out.append("")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--results", required=True)
    ap.add_argument("--docs", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--cpu", default="unknown")
    ap.add_argument("--cores", default="unknown")
    ap.add_argument("--compiler", default="unknown")
    ap.add_argument("--flags", default="")
    ap.add_argument("--core", default="?")
    args = ap.parse_args()

    context, times, cpb = load(args.results)
    repetitions = min((n for _, _, n in times.values()), default=0)
    rows, by_figure = table(times)
    os.makedirs(args.docs, exist_ok=True)
    png = os.path.join(args.docs, "performance.png")
    plot(by_figure, args.work, png)

    load_avg = context.get("load_avg", [])
    out = []
    out.append("# Performance\n")
    out.append("Written by `./build.sh bench` (bench/run.sh) from one run of `quorbel_bench` "
               "(Google Benchmark). Every figure stands beside its peer from the same run; the "
               "ratio is the peer's time divided by the library's, so above 1 the library is "
               "faster. Times are CPU time per call over "
               f"{repetitions} or more repetitions per side, run in random order on one core "
               f"pinned with taskset (core {args.core}): the best repetition (the figure the "
               "ratio and the target use) and the median beside it.\n")
    out.append("## Machine\n")
    out.append(f"- CPU: {args.cpu}, {args.cores} cores"
               + (f" ({context.get('mhz_per_cpu')} MHz as reported)" if context.get("mhz_per_cpu") else "")
               + (f"; flags used: {args.flags.strip()}" if args.flags.strip() else ""))
    out.append(f"- Compiler: {args.compiler}; build type as configured ({context.get('library_build_type', '?')} benchmark library)")
    out.append(f"- OpenSSL: {context.get('openssl_version', 'unknown')}")
    out.append(f"- SM3 path chosen at run time: {context.get('sm3_implementation', 'unknown')}")
    out.append(f"- SM2 arithmetic chosen at run time: {context.get('sm2_implementation', 'unknown')}")
    if load_avg:
        out.append(f"- Load average when the run started: {', '.join(f'{x:.2f}' for x in load_avg)} "
                   "(other work on the machine makes every figure noisier; both columns of a "
                   "figure share it)")
    out.append(f"- Date: {context.get('date', datetime.datetime.now().isoformat())}\n")
    out.append("## Figures\n")
    out.append("| Operation | Work | Library, best | Library, median | Peer | Peer, best | "
               "Peer, median | Ratio, best | Ratio, median | Target |")
    out.append("|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        out.append("| " + " | ".join(r) + " |")
    out.append("")
    out.append("Peers: SM3 against `EVP_Digest*` with `EVP_sm3()`; SM2 against EVP_PKEY on the "
               "named SM2 curve with the same key (`EVP_DigestSign`/`EVP_DigestVerify` with the "
               "same ID and the 32-byte message (for verification the library's own signatures, "
               "over SM3 of the message as the library signs, the digest taken in the peer's "
               "loop), `EVP_PKEY_encrypt`/`EVP_PKEY_decrypt`), each at its best as an application "
               "that calls it often would use it: one digest context reused for SM3, one "
               "EVP_MD_CTX for signing (which must be initialised per signature, since the "
               "initialisation absorbs Z), one EVP_PKEY_CTX initialised once for encryption and "
               "one for decryption; the string forms against the same 128-byte pieces through "
               "those contexts; hexadecimal text "
               "against `OPENSSL_buf2hexstr_ex`/`OPENSSL_hexstr2buf_ex` with no separator; key "
               "access against the same platform calls made directly on the emulated platform.\n")
    out += first_calls(times)
    out.append("## SM3 in cycles per byte\n")
    out.append("Time-stamp counter ticks per byte over each repetition's timed loop, and core "
               "cycles per byte: the ticks divided by the counter's rate against the core clock, "
               "measured just before and after the loop as the time of a chain of dependent "
               "additions (one cycle each). The virtual machine gives no core cycle counter, the "
               "counter runs at a fixed rate and the core's clock moves with the load on the "
               "machine, so only core cycles compare with the rounds' dependency bound.\n")
    out.append("| Side | Work | Ticks, best | Ticks, median | Core cycles, best | Core cycles, median | Bound |")
    out.append("|---|---|---|---|---|---|---|")
    for name in sorted(cpb, key=lambda n: (split(n)[1], split(n)[2] or 0)):
        figure, side, work = split(name)
        if figure != "Sm3":
            continue
        best, median, core_best, core_median = cpb[name]
        core = (f"{core_best:.2f} | {core_median:.2f}" if core_best is not None else "- | -")
        bound = ""
        if side == "ours" and work == 1 << 20 and core_best is not None:
            bound = (f"≤ {SM3_CYCLES_TARGET:g} core cycles: "
                     + ("met" if core_best <= SM3_CYCLES_TARGET else "**not met**"))
        out.append(f"| {side} | {human_work(work, 'bytes')} | {best:.2f} | {median:.2f} | {core} | {bound} |")
    out.append("")
    out.append("## How contention moves the figures\n")
    out.append("The machine is shared: other builds and tests run beside the benchmark. Contention "
               "only ever adds time (a preempted repetition, a cache or memory bus shared with "
               "another core, a lower clock while many cores are busy), so it moves every figure "
               "upward, and the median more than the best: the best repetition is the one that "
               "ran least disturbed, which is why the ratios and targets use it. A ratio moves "
               "either way, depending on which side a disturbance happened to hit; interleaving "
               "the repetitions at random spreads the disturbances over both sides, so the ratio "
               "of the best times is steadier than either time. SM2's table scans and SM3's long "
               "buffers also share the last-level cache with the neighbours, which costs the "
               "library's comb (148 KiB table) a little more under load than OpenSSL's ladder.\n")
    out.append("## How the cost grows with the work\n")
    out.append("![cost against work](performance.png)\n")
    out.append("| Operation | Side | Work | Work grows | Time grows | Per unit |")
    out.append("|---|---|---|---|---|---|")
    out += growth(by_figure)
    out.append("")
    out.append("## What limits each figure\n")
    sm3 = by_figure.get("Sm3", {})
    ratio = (sm3[("openssl", 8192)][0] / sm3[("ours", 8192)][0]
             if ("openssl", 8192) in sm3 and ("ours", 8192) in sm3 else None)
    for title, text in LIMITS:
        text = text.replace("{sm3}", f"{ratio:.2f}x" if ratio else "the ratio above")
        out.append(f"- **{title}**: {text}")
    out.append("")
    with open(os.path.join(args.docs, "performance.md"), "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
