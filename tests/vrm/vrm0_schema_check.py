#!/usr/bin/env python3
"""The VRM 0.x sample's secondaryAnimation against the format's own schemas.

    vrm0_schema_check.py VELTO_PROGRAM FORMATS_DIR

Writes the sample with `velto make-avatar`, then validates
extensions.VRM.secondaryAnimation against
0.0/schema/vrm.secondaryanimation.schema.json. The 0.x schemas only give
types, so the check also reads them strictly: a key they do not name (a
"stiffness" for the format's "stiffiness") is an error. A copy with values
the schemas forbid must be refused, which shows the check can fail.

Exit codes: 0 valid, 1 not, 77 skipped (as vrm1_schema_check.py).
"""
import copy
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vrm1_schema_check import (SKIP, errors, import_jsonschema, no_jsonschema,  # noqa: E402
                               sample_json, validator)


def strict(schema):
    """The schema with every object closed to the keys it names."""
    if isinstance(schema, dict):
        out = {k: strict(v) for k, v in schema.items()}
        if "properties" in out and out.get("type") == "object":
            out.setdefault("additionalProperties", False)
        return out
    if isinstance(schema, list):
        return [strict(v) for v in schema]
    return schema


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program, formats = sys.argv[1], sys.argv[2]
    folder = os.path.join(formats, "0.0", "schema")
    if not os.path.isdir(folder):
        print(f"skipped: no VRM 0.x schemas under {formats}")
        return SKIP
    jsonschema = import_jsonschema()
    if jsonschema is None:
        return no_jsonschema()
    doc = sample_json(program)
    root = "vrm.secondaryanimation.schema.json"
    v = validator(jsonschema, folder, root)
    v_closed = validator(jsonschema, folder, root, strict)

    found = []
    sa = doc.get("extensions", {}).get("VRM", {}).get("secondaryAnimation")
    if sa is None:
        found.append("the sample has no extensions.VRM.secondaryAnimation")
    else:
        found += ["secondaryAnimation/" + e for e in errors(v, sa)]
        found += ["secondaryAnimation (strict)/" + e for e in errors(v_closed, sa)]
        groups = sa.get("boneGroups", [])
        if len(groups) < 2 or not sa.get("colliderGroups"):
            found.append("the sample's secondaryAnimation lacks its bone or collider groups")
        else:
            bad = copy.deepcopy(sa)
            bad["boneGroups"][0]["bones"] = ["HairBack0"]
            bad["colliderGroups"][0]["colliders"][0]["radius"] = "large"
            if len(errors(v, bad)) < 2:
                found.append("a secondaryAnimation with a named bone and a text radius passed")
            misspelt = copy.deepcopy(sa)
            misspelt["boneGroups"][0]["stiffness"] = misspelt["boneGroups"][0].pop("stiffiness")
            if not errors(v_closed, misspelt):
                found.append("a bone group with \"stiffness\" for \"stiffiness\" passed")

    for line in found:
        print(line)
    if found:
        return 1
    print(f"secondaryAnimation with {len(sa['boneGroups'])} bone groups meets the schemas")
    return 0


if __name__ == "__main__":
    sys.exit(main())
