"""The system benchmark's table: reads the driver's RESULT lines and prints
each figure per engine, the ratios ours / theirs, which direction is better,
and whether each goal is met.

Usage: table.py <results file> <PostgreSQL version text> <SQLite text>
"""
import sys

# workload -> (title, unit, True when higher is better)
ROWS = [
    ("load_seconds", "1. load, one transaction", "s", False),
    ("load_rows_per_second", "   load rate", "rows/s", True),
    ("group_seconds", "2. GROUP BY, median", "s", False),
    ("group_100k_seconds", "   GROUP BY, 100,000 groups", "s", False),
    ("group_1m_seconds", "   GROUP BY, 1,000,000 groups", "s", False),
    ("group_text_minmax_seconds", "   GROUP BY, MIN/MAX of a text", "s", False),
    ("group_text_key_seconds", "   GROUP BY a text (700 groups)", "s", False),
    ("lookup_qps", "3. PK lookups, concurrent clients", "queries/s", True),
    ("lookup_1_client_us", "   PK lookup, one client", "us", False),
    ("insert_tps", "4. autocommit single-row INSERTs", "tx/s", True),
    ("insert_tps_clients", "   the same, concurrent clients", "tx/s", True),
    ("insert_tps_own_tables", "   concurrent, a table per client", "tx/s", True),
    ("bulk_seconds", "5. bulk load from a file", "s", False),
    ("bulk_rows_per_second", "   bulk load rate", "rows/s", True),
    ("idle_rss_kb", "6. idle server VmRSS", "kB", False),
    ("idle_rss_all_processes_kb", "   (PostgreSQL: all processes)", "kB", False),
]
ENGINES = ["quarn", "postgresql", "sqlite"]


def main():
    results, failed = {}, []
    with open(sys.argv[1]) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 4 and parts[0] == "RESULT":
                results[(parts[1], parts[2])] = float(parts[3])
            elif len(parts) >= 3 and parts[0] == "FAILED":
                failed.append(" ".join(parts[1:]))

    def fig(engine, key):
        v = results.get((engine, key))
        if v is None:
            return "-"
        return f"{v:.3f}" if v < 100 else f"{v:,.0f}"

    def ratio(key, other):
        a, b = results.get(("quarn", key)), results.get((other, key))
        if a is None or b is None or b == 0:
            return "-"
        return f"{a / b:.2f}"

    print()
    print("System benchmark:", sys.argv[2], "|", sys.argv[3])
    print("ratio = Quarn / other; 'better' says which way a ratio is good.")
    head = f"{'workload':36} {'unit':10} {'quarn':>12} {'postgresql':>12} {'sqlite':>12} {'q/pg':>7} {'q/sqlite':>8}  better"
    print(head)
    print("-" * len(head))
    for key, title, unit, higher in ROWS:
        if not any((e, key) in results for e in ENGINES):
            continue
        q_pg = ratio(key, "postgresql")
        q_sq = ratio(key, "sqlite")
        if key == "idle_rss_all_processes_kb":
            # Quarn's one process against the cluster's processes.
            a, b = results.get(("quarn", "idle_rss_kb")), results.get(("postgresql", key))
            q_pg = f"{a / b:.2f}" if a and b else "-"
        print(f"{title:36} {unit:10} {fig('quarn', key):>12} {fig('postgresql', key):>12} "
              f"{fig('sqlite', key):>12} {q_pg:>7} {q_sq:>8}  {'higher' if higher else 'lower'}")

    def goal(text, key, other, limit, higher):
        a, b = results.get(("quarn", key)), results.get((other, key))
        if a is None or b is None:
            print(f"goal {text}: not measured")
            return
        r = a / b
        met = r >= limit if higher else r <= limit
        print(f"goal {text}: ratio {r:.2f} -> {'met' if met else 'MISSED'}")

    disk = results.get(("disk", "fsync_per_second"))
    if disk:
        print(f"disk: {disk:,.0f} flushes/s (16 KB overwrite + fdatasync); commits per flush:", ", ".join(
            f"{e} {results[(e, 'insert_tps')] / disk:.2f}" for e in ENGINES if (e, "insert_tps") in results))
    big, small = results.get(("disk", "write_48k_flush_per_second")), results.get(("disk", "write_8k_flush_per_second"))
    if big and small:
        # With equal paths around the disk, one client's INSERT ratio against
        # PostgreSQL can reach this and no more.
        print(f"disk: 48 KB write + fdatasync (a one-row commit's journal) {big:,.0f}/s, 8 KB (a WAL page) "
              f"{small:,.0f}/s: ratio {big / small:.2f}")

    # What the disk did per commit during each INSERT run (the whole block
    # device of the run's directory, where every engine keeps its data).
    for key, title in (("insert_tps", "one client"), ("insert_tps_clients", "concurrent clients"),
                       ("insert_tps_own_tables", "a table per client")):
        parts = []
        for e in ENGINES:
            kb = results.get((e, key + "_disk_kb_per_tx"))
            if kb is None:
                continue
            text = f"{e} {kb:.1f} KB"
            fl = results.get((e, key + "_disk_flushes_per_tx"))
            if fl is not None:
                text += f", {fl:.2f} flushes"
            busy = results.get((e, key + "_disk_busy"))
            if busy is not None:
                text += f" (busy {100 * busy:.0f} %)"
            parts.append(text)
        if parts:
            print(f"disk per INSERT, {title}: " + "; ".join(parts))

    print()
    goal("1, load at least as fast as PostgreSQL", "load_seconds", "postgresql", 1.0, False)
    goal("2, GROUP BY at least as fast as PostgreSQL", "group_seconds", "postgresql", 1.0, False)
    goal("2, GROUP BY within twice SQLite's time", "group_seconds", "sqlite", 2.0, False)
    goal("2, GROUP BY of 100,000 groups at least as fast as PostgreSQL", "group_100k_seconds", "postgresql", 1.0,
         False)
    goal("2, GROUP BY of 1,000,000 groups at least as fast as PostgreSQL", "group_1m_seconds", "postgresql", 1.0,
         False)
    goal("2, GROUP BY with MIN/MAX of a text at most PostgreSQL's time", "group_text_minmax_seconds", "postgresql",
         1.0, False)
    goal("2, GROUP BY a text column at most PostgreSQL's time", "group_text_key_seconds", "postgresql", 1.0, False)
    goal("3, lookups at least as fast as PostgreSQL", "lookup_qps", "postgresql", 1.0, True)
    goal("3, one client's lookup latency at most PostgreSQL's", "lookup_1_client_us", "postgresql", 1.0, False)
    goal("4, autocommit INSERTs at least as fast as PostgreSQL", "insert_tps", "postgresql", 1.0, True)
    goal("4, concurrent INSERTs above PostgreSQL's", "insert_tps_clients", "postgresql", 1.0, True)
    a, b = results.get(("quarn", "insert_tps_clients")), results.get(("quarn", "insert_tps"))
    if a and b:
        print(f"goal 4, concurrent INSERTs at least 3x one client's: {a / b:.2f}x -> {'met' if a / b >= 3 else 'MISSED'}")
    goal("5, BULK INSERT faster than PostgreSQL's COPY", "bulk_seconds", "postgresql", 1.0, False)
    for f in failed:
        print("FAILED:", f)


if __name__ == "__main__":
    main()
