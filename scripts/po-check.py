#!/usr/bin/env python3
# Checks one merged catalogue (scripts/po): every line of the template
# translated, none fuzzy, and each translation keeping the English line's
# placeholders ({1}, {2} ...) and option names (--port, -o).
#   po-check.py NAME MERGED.po
import re
import sys


def unquote(s):
    return bytes(s[1:-1], "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")


def entries(path):
    out, cur, key, fuzzy = [], None, None, False
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line.startswith("#~"):
            continue
        if line.startswith("#,"):
            fuzzy = "fuzzy" in line
        elif line.startswith("msgid "):
            cur = {"msgid": unquote(line[6:]), "plural": None, "forms": {}, "fuzzy": fuzzy}
            key = ("msgid",)
            out.append(cur)
            fuzzy = False
        elif line.startswith("msgid_plural "):
            cur["plural"], key = unquote(line[13:]), ("plural",)
        elif line.startswith("msgstr"):
            m = re.match(r"msgstr(?:\[(\d+)\])? (.*)", line)
            n = int(m.group(1) or 0)
            cur["forms"][n], key = unquote(m.group(2)), ("forms", n)
        elif line.startswith('"') and key:
            if key[0] == "forms":
                cur["forms"][key[1]] += unquote(line)
            else:
                cur[key[0]] += unquote(line)
    return out


kept = (("placeholders", r"\{[0-9]+\}"), ("option names", r"(?<![\w-])--?[a-z][a-z0-9-]*"))
name, bad = sys.argv[1], 0
for e in entries(sys.argv[2]):
    if not e["msgid"]:
        continue
    first = e["msgid"].split("\n")[0][:70]
    forms = list(e["forms"].values())
    if not forms or not all(forms) or e["fuzzy"]:
        print(f"po: {name}: {'fuzzy' if e['fuzzy'] else 'untranslated'}: {first}", file=sys.stderr)
        bad += 1
        continue
    # Every form of a plural keeps what the English plural has: a Russian
    # singular form stands for 21 as well as for 1.
    english = e["plural"] if e["plural"] is not None else e["msgid"]
    for what, pattern in kept:
        want = sorted(set(re.findall(pattern, english)))
        for form in forms:
            got = sorted(set(re.findall(pattern, form)))
            if want != got:
                print(f"po: {name}: the {what} {want} of {first!r} are {got} in its translation",
                      file=sys.stderr)
                bad += 1
if bad:
    print(f"po: {name}: {bad} lines to mend", file=sys.stderr)
sys.exit(1 if bad else 0)
