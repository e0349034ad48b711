"""The PromQL expressions of deploy/ (dashboard panels, dashboard variables, alert rules) and the
series selectors inside them, so a real Prometheus can check each one against a live Tallisk."""

import json
import re

# What Grafana substitutes before a query reaches Prometheus, as the test's single target sees it.
GRAFANA_VARIABLES = {"$job": "tallisk", "$tenant": ".*", "$__rate_interval": "1m"}

KEYWORDS = {"by", "without", "on", "ignoring", "group_left", "group_right", "and", "or", "unless",
            "bool", "offset", "inf", "nan", "atan2"}
COMPARISON = r"(?:==|!=|>=|<=|>|<)"
# A comparison with a constant operand (digits and arithmetic, no parentheses) ending a term.
THRESHOLD = re.compile(COMPARISON + r"\s*(?:bool\s+)?[0-9.\s*+/-]*[0-9]\s*"
                       r"(?=\)|\s+(?:or|and|unless)\b|\s*$)")


def substitute(expr):
    for name, value in sorted(GRAFANA_VARIABLES.items(), key=lambda kv: -len(kv[0])):
        expr = expr.replace("${" + name[1:] + "}", value).replace(name, value)
    return expr


def dashboard_queries(path):
    """[(where, expr, labels)]: a panel query must return data carrying the labels its legend
    names; a variable's label_values() selector must return series carrying its label."""
    with open(path) as f:
        dashboard = json.load(f)
    out = []

    def walk(panels):
        for p in panels:
            for t in p.get("targets", []):
                legend = re.findall(r"\{\{\s*(\w+)\s*\}\}", t.get("legendFormat", ""))
                out.append((f"dashboard panel {p['title']!r} {t['refId']}", substitute(t["expr"]),
                            legend))
            walk(p.get("panels", []))

    walk(dashboard["panels"])
    for v in dashboard["templating"]["list"]:
        if v["type"] != "query":
            continue
        q = v["query"]["query"] if isinstance(v["query"], dict) else v["query"]
        m = re.fullmatch(r"label_values\((.*),\s*(\w+)\)", q.strip())
        if not m:
            raise AssertionError(f"variable {v['name']}: unsupported query {q!r}")
        out.append((f"dashboard variable {v['name']}", substitute(m.group(1)), [m.group(2)]))
    return out


def alert_queries(path):
    """[(where, expr, without_thresholds)] of every alerting rule."""
    import yaml  # python3-yaml

    with open(path) as f:
        rules = yaml.safe_load(f)
    out = []
    for group in rules["groups"]:
        for rule in group["rules"]:
            expr = rule["expr"].strip()
            out.append((f"alert {rule['alert']}", expr, strip_thresholds(expr)))
    return out


def strip_thresholds(expr):
    """The expression with its constant thresholds removed: what the alert compares, which must
    hold data while the alert is quiet."""
    return THRESHOLD.sub("", expr).strip()


def selectors(expr):
    """[(metric name or None, {label: (op, value)})] of every series selector in the expression."""
    text = re.sub(r"\[[^\]]*\]", "", expr)  # range and subquery durations
    text = re.sub(r"\b(?:by|without|on|ignoring|group_left|group_right)\s*\([^)]*\)", "", text)
    out = []
    for m in re.finditer(r'([A-Za-z_:][\w:]*)?\s*(\{(?:[^}"]|"(?:[^"\\]|\\.)*")*\})?', text):
        name, braces = m.group(1), m.group(2)
        if not name and not braces:
            continue
        if name and (name in KEYWORDS or re.fullmatch(r"[0-9].*", name)):
            continue
        rest = text[m.end():].lstrip()
        if name and not braces and rest.startswith("("):
            continue  # a function or aggregation
        if name and re.fullmatch(r"(?:[eE]|0[xX]\w*)", name):
            continue
        matchers = {}
        for lm in re.finditer(r'(\w+)\s*(=~|!~|!=|=)\s*"((?:[^"\\]|\\.)*)"', braces or ""):
            matchers[lm.group(1)] = (lm.group(2), lm.group(3))
        out.append((name, matchers))
    return out


def existence_checks(expr):
    """[(description, selector)]: each must return series for the expression to mean something.
    The metric must exist and carry every label the expression matches on; label values are not
    required (an error code need not have happened)."""
    checks = {}
    for name, matchers in selectors(expr):
        base = name or ""
        name_matcher = matchers.get("__name__")
        if name_matcher:
            base = '{__name__%s"%s"}' % name_matcher
        label = (lambda l: f'{name}{{{l}!=""}}') if name else (
            lambda l: '{__name__%s"%s", %s!=""}' % (name_matcher[0], name_matcher[1], l))
        checks[f"{base} has no series"] = base
        for l in matchers:
            if l != "__name__":
                checks[f"{base} has no label {l}"] = label(l)
    return list(checks.items())


if __name__ == "__main__":
    import sys

    for where, expr, _ in dashboard_queries(sys.argv[1]):
        print(where, selectors(expr))
