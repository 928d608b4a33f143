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
    ("lookup_qps", "3. PK lookups, concurrent clients", "queries/s", True),
    ("insert_tps", "4. autocommit single-row INSERTs", "tx/s", True),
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

    print()
    goal("1, load at least as fast as PostgreSQL", "load_seconds", "postgresql", 1.0, False)
    goal("2, GROUP BY at least as fast as PostgreSQL", "group_seconds", "postgresql", 1.0, False)
    goal("2, GROUP BY within twice SQLite's time", "group_seconds", "sqlite", 2.0, False)
    goal("3, lookups at least as fast as PostgreSQL", "lookup_qps", "postgresql", 1.0, True)
    goal("5, BULK INSERT faster than PostgreSQL's COPY", "bulk_seconds", "postgresql", 1.0, False)
    for f in failed:
        print("FAILED:", f)


if __name__ == "__main__":
    main()
