"""The README's metric tables against a real JOB_METRICS=true EXTRA_METRICS=all scrape of the binary.

What the README fixes, and so what is compared exactly:
  - the family names: every family of the scrape is listed, every listed family is scraped. A
    listed `prefix_*` stands for the families starting with the prefix (at least one of them);
  - the label names of every sample, from `name{a,b}` in a table's first column, or from the
    second column of a table headed "Labels"; a name without braces there has no labels. The
    families behind a wildcard are not listed one by one, so their labels are not compared;
  - the type, from the names the README gives: `_total` is a counter, a row whose meaning opens
    with "histogram" is a histogram, anything else a gauge (wildcard families included).
The README's second column says what a family means to an operator, in words that are not the help
text (one row often covers several families). So of the help texts what is checked exactly is
what a reader of the scrape relies on: each family has one, it says something beyond the name,
and no two families share one.
The families written as `name{labels}` in the text of the Metrics section (the job counts) are
listed too.
"""

import re
import sys

from harness import Simulator, Tallisk, check, free_port, main, scrape_once_listed

START_TIMEOUT = 90
# The four inventories and every data set list of EXTRA_METRICS=all.
LISTS = {"vbr_jobs", "vbo_jobs", "companies", "vbo_organizations",
         "organizations", "backup_servers", "vb365_servers", "repositories",
         "cloud_tenant_usage", "alarms", "alarm_templates", "license_usage",
         "console_license"}

CODE = re.compile(r"`([^`]+)`")
NAMED = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*\*?)(?:\{([^}]*)\})?$")


class Listed:
    """A family (or a wildcard prefix) as a README table lists it."""

    def __init__(self, name, labels, kind, row):
        self.wildcard = name.endswith("*")
        self.name = name.rstrip("*")
        self.labels = labels
        self.kind = kind
        self.row = row

    def type_for(self, family):
        if self.kind == "histogram":
            return "histogram"
        return "counter" if family.endswith("_total") else "gauge"


def metrics_section(readme):
    """The lines of the README's "## Metrics" section, subsections included."""
    lines = readme.splitlines()
    start = lines.index("## Metrics")
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    return lines[start + 1:end]


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def listed_families(readme):
    out = {}

    def add(name, labels, kind, row):
        m = NAMED.match(name)
        check(m, f"README: {name!r} is not a metric name ({row})")
        listed = Listed(m.group(1), labels if labels is not None else
                        {l.strip() for l in (m.group(2) or "").split(",") if l.strip()}, kind, row)
        check(listed.name not in out, f"README lists {listed.name} twice")
        out[listed.name] = listed

    header = None
    for line in metrics_section(readme):
        if not line.startswith("|"):
            header = None
            # Prose names a family with its labels, e.g. `veeam_vbr_jobs{tenant,status}`.
            for code in CODE.findall(line):
                if re.fullmatch(r"[a-z_:]+\{[a-z_,]+\}", code):
                    add(code, None, "", line)
            continue
        row = cells(line)
        if header is None:
            header = row
            continue
        if set(line) <= set("|-: "):
            continue
        names = [c for c in CODE.findall(row[0])]
        check(names, f"README row names no metric: {line}")
        if header[1:2] == ["Labels"]:
            labels = set(CODE.findall(row[1]))
            kind = ""
        else:
            labels = None
            kind = "histogram" if row[1].lower().startswith("histogram") else ""
        for name in names:
            add(name, labels, kind, line)
    return out


SUFFIXES = ("_bucket", "_sum", "_count")


def scraped_families(text):
    """{family: {"type", "help", "samples": [label name sets]}} of a text exposition."""
    families = {}
    for line in text.splitlines():
        if line.startswith("# HELP ") or line.startswith("# TYPE "):
            _, what, name, *rest = line.split(" ", 3)
            family = families.setdefault(name, {"samples": []})
            key = "help" if what == "HELP" else "type"
            check(key not in family, f"{name}: a second {what} line")
            family[key] = rest[0] if rest else ""
        elif line and not line.startswith("#"):
            m = re.match(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? \S+$", line)
            check(m, f"not a sample line: {line!r}")
            name = m.group(1)
            if name not in families:
                base = next((name[:-len(s)] for s in SUFFIXES if name.endswith(s)), None)
                check(base in families, f"sample of no declared family: {line!r}")
                name = base
            labels = {l for l in re.findall(r'(\w+)="(?:[^"\\]|\\.)*"', m.group(2) or "")}
            families[name]["samples"].append(labels - {"le"})
    return families


def compare(listed, scraped):
    """Every difference between the README's families and a scrape's, as readable lines."""
    problems = []
    exact = {n: l for n, l in listed.items() if not l.wildcard}
    prefixes = [l for l in listed.values() if l.wildcard]
    matched = set()
    for family, got in sorted(scraped.items()):
        entry = exact.get(family)
        if entry is None:
            entry = next((p for p in prefixes if family.startswith(p.name)), None)
        if entry is None:
            problems.append(f"{family}: scraped, not in the README's tables")
            continue
        matched.add(entry.name)
        want_type = entry.type_for(family)
        if got.get("type") != want_type:
            problems.append(f"{family}: type {got.get('type')}, the README makes it {want_type}")
        help_text = got.get("help", "")
        if not help_text.strip() or help_text.strip() == family:
            problems.append(f"{family}: no help text")
        if not entry.wildcard:
            for labels in got["samples"]:
                if labels != entry.labels:
                    problems.append(f"{family}: labels {sorted(labels)}, the README lists "
                                    f"{sorted(entry.labels)}")
                    break
    for name, entry in sorted(listed.items()):
        if name not in matched:
            what = "no family starts with it" if entry.wildcard else "not scraped"
            problems.append(f"{name}{'*' if entry.wildcard else ''}: in the README, {what}")
    helps = {}
    for family, got in scraped.items():
        helps.setdefault(got.get("help"), []).append(family)
    for text, families in helps.items():
        if len(families) > 1:
            problems.append(f"{', '.join(sorted(families))}: the same help text {text!r}")
    return problems


def matches_scrape(tallisk_bin, sim_bin, readme_path):
    """The README's tables list exactly the families of a JOB_METRICS=true EXTRA_METRICS=all
    scrape."""
    with open(readme_path, encoding="utf-8") as f:
        listed = listed_families(f.read())
    sim = Simulator(sim_bin, extra=["--companies", "6", "--vbo-organizations", "3",
                                    "--vbr-jobs", "40", "--vbo-jobs", "12", "--seed", "5"])
    port = free_port()
    t = Tallisk(tallisk_bin, sim, port, level="info",
                extra_env={"JOB_METRICS": "true", "EXTRA_METRICS": "all"})
    try:
        t.wait_line(r"Started successfully in", START_TIMEOUT)
        problems = compare(listed, scraped_families(scrape_once_listed(t, inventories=LISTS)))
        check(not problems, "README metric tables and the scrape differ:\n  " + "\n  ".join(problems))
    finally:
        t.stop()
        sim.stop()


def catches_differences():
    """The comparison itself: each kind of difference between a table and a scrape is named."""
    readme = "\n".join([
        "## Metrics", "",
        "`a_jobs{tenant}` counts.", "",
        "| Metric | Meaning |", "|---|---|",
        "| `a_total{code}` | by code |",
        "| `a_seconds{request}` | histogram of durations |",
        "| `process_*`, `a_info` | the process |", "",
        "| Metric | Labels |", "|---|---|",
        "| `a_job_status` (always 1), `a_job_age` | `tenant`, `job` |", "",
        "## Alerts", "| `not_a_metric_table` | x |",
    ])
    listed = listed_families(readme)
    good = "\n".join([
        "# HELP a_jobs Jobs.", "# TYPE a_jobs gauge", 'a_jobs{tenant="t"} 1',
        "# HELP a_total Requests.", "# TYPE a_total counter", 'a_total{code="200"} 1',
        "# HELP a_seconds Durations.", "# TYPE a_seconds histogram",
        'a_seconds_bucket{request="r",le="+Inf"} 1', 'a_seconds_sum{request="r"} 1',
        'a_seconds_count{request="r"} 1',
        "# HELP process_open_fds Fds.", "# TYPE process_open_fds gauge", "process_open_fds 3",
        "# HELP process_cpu_seconds_total Cpu.", "# TYPE process_cpu_seconds_total counter",
        'process_cpu_seconds_total{any="x"} 3',
        "# HELP a_info Version.", "# TYPE a_info gauge", "a_info 1",
        "# HELP a_job_status Status.", "# TYPE a_job_status gauge", 'a_job_status{tenant="t",job="j"} 1',
        "# HELP a_job_age Age.", "# TYPE a_job_age gauge", 'a_job_age{job="j",tenant="t"} 1',
    ])
    check(compare(listed, scraped_families(good)) == [], compare(listed, scraped_families(good)))
    cases = [
        ("an extra family", good + "\n# HELP b Extra.\n# TYPE b gauge\nb 1",
         "b: scraped, not in the README"),
        ("a missing family", good.replace("a_info", "process_info"), "a_info: in the README, not"),
        ("no family behind a wildcard", "\n".join(l for l in good.splitlines() if "process_" not in l),
         "process_*: in the README, no family"),
        ("a counter typed gauge", good.replace("a_total counter", "a_total gauge"),
         "a_total: type gauge, the README makes it counter"),
        ("a histogram typed gauge", good.replace("a_seconds histogram", "a_seconds gauge"),
         "a_seconds: type gauge"),
        ("a gauge typed counter behind a wildcard",
         good.replace("process_open_fds gauge", "process_open_fds counter"), "process_open_fds: type"),
        ("a label too many", good.replace('a_job_age{job="j"', 'a_job_age{x="1",job="j"'),
         "a_job_age: labels ['job', 'tenant', 'x']"),
        ("a label missing on one sample", good + '\na_jobs{other="t"} 2', "a_jobs: labels ['other']"),
        ("a histogram's label missing", good.replace('a_seconds_sum{request="r"}', "a_seconds_sum"),
         "a_seconds: labels []"),
        ("no help text", good.replace("# HELP a_info Version.", "# HELP a_info "), "a_info: no help"),
        ("help text shared", good.replace("a_job_age Age.", "a_job_age Status."),
         "a_job_age, a_job_status: the same help text"),
    ]
    for what, scrape, want in cases:
        problems = compare(listed, scraped_families(scrape))
        check(any(p.startswith(want) for p in problems), f"{what}: {want!r} not among {problems}")
    # The README itself: a name listed twice is its own fault.
    try:
        listed_families(readme.replace("`a_info`", "`a_total{code}`"))
    except AssertionError as e:
        check("twice" in str(e), str(e))
    else:
        raise AssertionError("a family listed twice went unnoticed")


if __name__ == "__main__":
    if sys.argv[1] == "catches_differences":
        catches_differences()
        print("catches_differences: ok")
    else:
        main({"matches_scrape": matches_scrape})
