#!/usr/bin/env python3
"""Summary of bench/ei_control_bench.sh's results (one JSON object a line).

  ei_control_summary.py RESULTS.jsonl VERSION

Medians over the rounds for each way of posting and each case; the worst
run for what arrived; the first-key cases counted per way.
"""
import json
import statistics
import sys


def median(rows, key):
    values = [r[key] for r in rows if r.get(key) is not None and r[key] >= 0]
    return statistics.median(values) if values else float("nan")


def main():
    rows = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
    print(f"libei against Notify* on {sys.argv[2]} (medians in ms; worst run for what arrived)")
    print()
    print(f"{'way':8} {'case':6} {'runs':>4} {'setup':>8} {'posting':>8} {'taken':>8} "
          f"{'arrived':>8} {'per char':>8}  worst arrival")
    for via in ("ei", "notify"):
        for case in ("type", "tap", "wheel"):
            sel = [r for r in rows if r["via"] == via and r["case"] == case and "seat" not in r]
            if not sel:
                continue
            if case == "type":
                worst = min(len(r["typed"]) for r in sel)
                exact = sum(r["typed"] == r["sent"] for r in sel)
                note = f"{worst}/{len(sel[0]['sent'])} characters, {exact}/{len(sel)} runs exact"
                per = f"{median(sel, 'arrival_ms') / len(sel[0]['sent']):8.3f}"
            elif case == "tap":
                note = f"{min(r['clicks'] for r in sel)} click(s), pressed at {sel[0]['press_at']}"
                per = f"{'':8}"
            else:
                exact = sum(r["one_step_each"] and r["wheel_steps"] == r["sent"] for r in sel)
                note = (f"{min(r['wheel_steps'] for r in sel):g}..{max(r['wheel_steps'] for r in sel):g} "
                        f"steps in {min(r['wheel_events'] for r in sel)}..{max(r['wheel_events'] for r in sel)} "
                        f"events for {sel[0]['sent']} clicks; one step each in {exact}/{len(sel)} runs")
                per = f"{'':8}"
            print(f"{via:8} {case:6} {len(sel):4} {median(sel, 'setup_ms'):8.1f} "
                  f"{median(sel, 'post_ms'):8.1f} {median(sel, 'taken_ms'):8.1f} "
                  f"{median(sel, 'arrival_ms'):8.1f} {per}  {note}")
    print()
    print(f"{'orvex-sck-mjpeg':16} {'runs':>4} {'wall':>9} {'pauses':>9} {'rest':>9}  worst arrival")
    for case in ("type", "tap", "wheel"):
        sel = [r for r in rows if r["via"] == "program" and r["case"] == case and "seat" not in r]
        if not sel:
            continue
        if case == "type":
            note = f"{min(len(r['typed']) for r in sel)}/200 characters"
        elif case == "tap":
            note = f"{min(r['clicks'] for r in sel)} click(s)"
        else:
            note = (f"{min(r['wheel_steps'] for r in sel):g}..{max(r['wheel_steps'] for r in sel):g} steps; "
                    f"one step each in {sum(r['one_step_each'] for r in sel)}/{len(sel)} runs")
        print(f"{case:16} {len(sel):4} {median(sel, 'wall_ms'):9.1f} {median(sel, 'pauses_ms'):9.1f} "
              f"{median(sel, 'rest_ms'):9.1f}  {note}")
    print()
    print("first key on fresh seats (\"first\" typed the moment input is ready):")
    for via in ("ei", "notify", "program"):
        sel = [r for r in rows if r["via"] == via and "seat" in r]
        if not sel:
            continue
        lost = [r for r in sel if r["typed"] != "first"]
        had = sum(r["devices_before"] != "(false, false)" for r in sel)
        opening = [r for r in sel if r["place"] == 0]
        print(f"  {via:8} {len(lost)}/{len(sel)} runs lost characters "
              f"(as the session's first: {sum(r['typed'] != 'first' for r in opening)}/{len(opening)}); "
              f"typed: {', '.join(repr(r['typed']) for r in sel)}; seat had devices before: {had}")


if __name__ == "__main__":
    main()
