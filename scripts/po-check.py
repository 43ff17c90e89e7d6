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
            cur, key = {"msgid": unquote(line[6:]), "msgstr": "", "fuzzy": fuzzy}, "msgid"
            out.append(cur)
            fuzzy = False
        elif line.startswith("msgstr "):
            cur["msgstr"], key = unquote(line[7:]), "msgstr"
        elif line.startswith('"') and key:
            cur[key] += unquote(line)
    return out


kept = (("placeholders", r"\{[0-9]+\}"), ("option names", r"(?<![\w-])--?[a-z][a-z0-9-]*"))
name, bad = sys.argv[1], 0
for e in entries(sys.argv[2]):
    if not e["msgid"]:
        continue
    first = e["msgid"].split("\n")[0][:70]
    if not e["msgstr"] or e["fuzzy"]:
        print(f"po: {name}: {'fuzzy' if e['msgstr'] else 'untranslated'}: {first}", file=sys.stderr)
        bad += 1
        continue
    for what, pattern in kept:
        want = sorted(set(re.findall(pattern, e["msgid"])))
        got = sorted(set(re.findall(pattern, e["msgstr"])))
        if want != got:
            print(f"po: {name}: the {what} {want} of {first!r} are {got} in its translation",
                  file=sys.stderr)
            bad += 1
if bad:
    print(f"po: {name}: {bad} lines to mend", file=sys.stderr)
sys.exit(1 if bad else 0)
