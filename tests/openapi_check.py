#!/usr/bin/env python3
"""Checks the service's OpenAPI document, and answers of the service against it.

  openapi_check.py DOCUMENT                 the document alone
  openapi_check.py DOCUMENT ANSWERS         and every answer of ANSWERS

ANSWERS holds one JSON object a line: {"method", "route" (the path as the
document names it, {name} for a board), "status", "type" (the answer's
Content-Type), "body" (its text, for JSON answers)}. Each answer's status
must be one its operation declares (or "default"), its media type one that
status gives, and a JSON body must match that schema. Prints each fault and
ends with status 1 when there is one.
"""
import json
import re
import sys

from jsonschema import Draft202012Validator
from jsonschema.exceptions import SchemaError

METHODS = ("get", "put", "post", "delete", "patch", "head", "options")


def resolve(doc, node):
    """The node a {"$ref": "#/..."} names, followed until it is none."""
    seen = set()
    while isinstance(node, dict) and "$ref" in node:
        ref = node["$ref"]
        if ref in seen or not ref.startswith("#/"):
            raise KeyError(ref)
        seen.add(ref)
        node = doc
        for part in ref[2:].split("/"):
            node = node[part]
    return node


def refs(node):
    if isinstance(node, dict):
        if isinstance(node.get("$ref"), str):
            yield node["$ref"]
        for v in node.values():
            yield from refs(v)
    elif isinstance(node, list):
        for v in node:
            yield from refs(v)


def check_document(doc, faults):
    if not str(doc.get("openapi", "")).startswith("3.1."):
        faults.append("openapi is not 3.1.x")
    for key in ("title", "version"):
        if not doc.get("info", {}).get(key):
            faults.append("info has no " + key)
    for ref in sorted(set(refs(doc))):
        try:
            resolve(doc, {"$ref": ref})
        except (KeyError, TypeError):
            faults.append("the reference %s names nothing" % ref)
    schemes = doc.get("components", {}).get("securitySchemes", {})
    for s in doc.get("security", []):
        for name in s:
            if name not in schemes:
                faults.append("security names no scheme %s" % name)
    for name, s in doc.get("components", {}).get("schemas", {}).items():
        schema(doc, s, "the schema " + name, faults)
    names = set()
    for path, item in doc.get("paths", {}).items():
        if not path.startswith("/"):
            faults.append("%s: a path begins with /" % path)
        in_path = set(re.findall(r"{([^}]+)}", path))
        common = [resolve(doc, p) for p in item.get("parameters", [])]
        ops = [m for m in item if m in METHODS]
        if not ops:
            faults.append("%s: no operation" % path)
        for m in ops:
            op = item[m]
            where = "%s %s" % (m.upper(), path)
            oid = op.get("operationId")
            if not oid or oid in names:
                faults.append("%s: no operationId of its own" % where)
            names.add(oid)
            params = common + [resolve(doc, p) for p in op.get("parameters", [])]
            declared = {p["name"] for p in params if p.get("in") == "path"}
            if declared != in_path:
                faults.append("%s: path parameters %s, declared %s" % (where, sorted(in_path), sorted(declared)))
            for p in params:
                if p.get("in") == "path" and not p.get("required"):
                    faults.append("%s: path parameter %s is not required" % (where, p["name"]))
                schema(doc, p.get("schema", {}), where + " parameter " + p["name"], faults)
            if "requestBody" in op:
                for t, media in resolve(doc, op["requestBody"]).get("content", {}).items():
                    schema(doc, media.get("schema", {}), where + " body " + t, faults)
            responses = op.get("responses", {})
            if not responses:
                faults.append("%s: no responses" % where)
            for status, r in responses.items():
                r = resolve(doc, r)
                if "description" not in r:
                    faults.append("%s %s: no description" % (where, status))
                for t, media in r.get("content", {}).items():
                    schema(doc, media.get("schema", {}), "%s %s %s" % (where, status, t), faults)


def with_components(doc, s):
    """A schema that can follow the document's references."""
    return dict(s, components=doc.get("components", {}))


def schema(doc, s, where, faults):
    try:
        Draft202012Validator.check_schema(s)
    except SchemaError as e:
        faults.append("%s: no JSON schema: %s" % (where, e.message))


def operation(doc, method, route):
    item = doc.get("paths", {}).get(route)
    return None if item is None else item.get(method.lower())


def media_type(t):
    return t.split(";")[0].strip().lower()


def check_answer(doc, a, faults):
    where = "%s %s -> %s" % (a["method"], a["route"], a["status"])
    op = operation(doc, a["method"], a["route"])
    if op is None:
        faults.append("%s: the document has no such operation" % where)
        return
    responses = op.get("responses", {})
    r = responses.get(str(a["status"]), responses.get("default"))
    if r is None:
        faults.append("%s: the document gives the operation no such answer" % where)
        return
    r = resolve(doc, r)
    content = r.get("content", {})
    if not content:
        if a.get("body"):
            faults.append("%s: an answer with a body where the document gives none" % where)
        return
    want = {media_type(t): m for t, m in content.items()}
    got = media_type(a.get("type", ""))
    if got not in want:
        faults.append("%s: its type %s is none of %s" % (where, a.get("type"), sorted(content)))
        return
    exact = [t for t in content if t.replace(" ", "").lower() == a.get("type", "").replace(" ", "").lower()]
    if not exact:
        faults.append("%s: its type %s is not as the document writes it (%s)" % (where, a.get("type"), sorted(content)))
    if got != "application/json":
        return
    try:
        body = json.loads(a.get("body", ""))
    except ValueError:
        faults.append("%s: its body is no JSON" % where)
        return
    s = with_components(doc, want[got].get("schema", {}))
    for e in Draft202012Validator(s).iter_errors(body):
        faults.append("%s: %s at %s" % (where, e.message, "/".join(str(p) for p in e.absolute_path) or "the top"))


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        doc = json.load(f)
    faults = []
    check_document(doc, faults)
    count = 0
    if len(sys.argv) == 3:
        with open(sys.argv[2], encoding="utf-8") as f:
            for line in f:
                if line.strip():
                    check_answer(doc, json.loads(line), faults)
                    count += 1
    for fault in faults:
        print(fault)
    if not faults:
        print("the document holds, and %d answers match it" % count)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
