#!/usr/bin/env python3
"""The VRM 1.0 sample's extension JSON against the format's own schemas.

    vrm1_schema_check.py VELTO_PROGRAM FORMATS_DIR

Writes the sample with `velto make-avatar --vrm1`, then validates
extensions.VRMC_vrm against VRMC_vrm-1.0/schema/VRMC_vrm.schema.json, every
material's VRMC_materials_mtoon against VRMC_materials_mtoon-1.0/schema,
extensions.VRMC_springBone against VRMC_springBone-1.0/schema and every node's
VRMC_node_constraint against VRMC_node_constraint-1.0/schema, so
that velto's writer and reader cannot share a misreading of the format
unnoticed. The glTF core schemas the VRM ones refer to (glTFProperty,
glTFChildOfRootProperty, glTFid, textureInfo) are not among the format documents; the few rules of theirs that
matter here stand in for them. A copy with a value the schemas forbid must be
refused, which shows the check can fail.

Exit codes: 0 valid, 1 not, 77 skipped (no format documents, or no
jsonschema module outside CI).
"""
import copy
import json
import os
import struct
import subprocess
import sys
import tempfile
import warnings

SKIP = 77

# The glTF core's rules, as far as the VRM schemas lean on them.
GLTF_CORE = {
    "glTFProperty.schema.json": {
        "type": "object",
        "properties": {"extensions": {"type": "object"}, "extras": {}},
    },
    "glTFChildOfRootProperty.schema.json": {
        "type": "object",
        "properties": {"name": {"type": "string"}, "extensions": {"type": "object"}, "extras": {}},
    },
    "glTFid.schema.json": {"type": "integer", "minimum": 0},
    "textureInfo.schema.json": {
        "type": "object",
        "properties": {
            "index": {"allOf": [{"$ref": "glTFid.schema.json"}]},
            "texCoord": {"type": "integer", "minimum": 0},
            "extensions": {"type": "object"},
            "extras": {},
        },
        "required": ["index"],
    },
}


def glb_json(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"glTF":
        raise SystemExit(f"{path}: not a glTF binary")
    length = struct.unpack_from("<I", data, 12)[0]
    return json.loads(data[20 : 20 + length])


def load_schemas(folder, change=None):
    store = {}
    for name in os.listdir(folder):
        if name.endswith(".json"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                store[name] = json.load(f)
            if change:
                store[name] = change(store[name])
    for name, schema in GLTF_CORE.items():
        store.setdefault(name, schema)
    return store


def validator(jsonschema, folder, root, change=None):
    """A validator of `root` in `folder`, each schema passed through `change`."""
    store = load_schemas(folder, change)
    base = "file://" + os.path.abspath(folder) + "/"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        resolver = jsonschema.RefResolver(
            base_uri=base + root,
            referrer=store[root],
            store={base + name: schema for name, schema in store.items()},
        )
        return jsonschema.Draft4Validator(store[root], resolver=resolver)


def errors(v, instance):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return [f"{'/'.join(map(str, e.absolute_path)) or '(root)'}: {e.message}"
                for e in v.iter_errors(instance)]


def import_jsonschema():
    """The jsonschema module, or None (said why)."""
    try:
        import jsonschema
        return jsonschema
    except ImportError:
        print("jsonschema is not installed (python3-jsonschema; scripts/install-deps.sh)")
        return None


def no_jsonschema():
    """The exit code without jsonschema: a failure in CI, else a skip."""
    return 1 if os.environ.get("CI") else SKIP


def sample_json(program, *flags):
    """The glTF JSON of the sample `velto make-avatar` writes."""
    with tempfile.TemporaryDirectory() as tmp:
        sample = os.path.join(tmp, "sample.vrm")
        subprocess.run([program, "make-avatar", sample, *flags], check=True,
                       stdout=subprocess.DEVNULL)
        return glb_json(sample)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program, formats = sys.argv[1], sys.argv[2]
    vrm_dir = os.path.join(formats, "VRMC_vrm-1.0", "schema")
    mtoon_dir = os.path.join(formats, "VRMC_materials_mtoon-1.0", "schema")
    spring_dir = os.path.join(formats, "VRMC_springBone-1.0", "schema")
    constraint_dir = os.path.join(formats, "VRMC_node_constraint-1.0", "schema")
    if not all(map(os.path.isdir, (vrm_dir, mtoon_dir, spring_dir, constraint_dir))):
        print(f"skipped: no VRM 1.0 schemas under {formats}")
        return SKIP
    jsonschema = import_jsonschema()
    if jsonschema is None:
        return no_jsonschema()
    doc = sample_json(program, "--vrm1")

    vrm = validator(jsonschema, vrm_dir, "VRMC_vrm.schema.json")
    mtoon = validator(jsonschema, mtoon_dir, "VRMC_materials_mtoon.schema.json")
    spring = validator(jsonschema, spring_dir, "VRMC_springBone.schema.json")
    constraint = validator(jsonschema, constraint_dir, "VRMC_node_constraint.schema.json")
    found = []
    springs = doc.get("extensions", {}).get("VRMC_springBone")
    if springs is None:
        found.append("the sample has no extensions.VRMC_springBone")
    else:
        found += ["VRMC_springBone/" + e for e in errors(spring, springs)]
    constraints = [(i, n["extensions"]["VRMC_node_constraint"])
                   for i, n in enumerate(doc.get("nodes", []))
                   if "VRMC_node_constraint" in n.get("extensions", {})]
    kinds = sorted(k for _, c in constraints for k in c.get("constraint", {}))
    if kinds != ["aim", "roll"]:
        found.append(f"the sample's node constraints are {kinds}, not an aim and a roll")
    for i, c in constraints:
        found += [f"nodes[{i}] VRMC_node_constraint/" + e for e in errors(constraint, c)]
    ext = doc.get("extensions", {}).get("VRMC_vrm")
    if ext is None:
        found.append("the sample has no extensions.VRMC_vrm")
    else:
        found += ["VRMC_vrm/" + e for e in errors(vrm, ext)]
    materials = [m for m in doc.get("materials", [])
                 if "VRMC_materials_mtoon" in m.get("extensions", {})]
    if not materials:
        found.append("the sample has no VRMC_materials_mtoon material")
    for i, m in enumerate(doc.get("materials", [])):
        x = m.get("extensions", {}).get("VRMC_materials_mtoon")
        if x is not None:
            found += [f"materials[{i}] VRMC_materials_mtoon/" + e for e in errors(mtoon, x)]

    # The check itself: values the schemas forbid are caught.
    if ext is not None and materials:
        bad = copy.deepcopy(ext)
        next(iter(bad["expressions"]["preset"].values()))["overrideBlink"] = "sometimes"
        bad["humanoid"]["humanBones"]["hips"]["node"] = -1
        if len(errors(vrm, bad)) < 2:
            found.append("a VRMC_vrm with a bad override and a negative node passed")
        bad_mtoon = copy.deepcopy(materials[0]["extensions"]["VRMC_materials_mtoon"])
        bad_mtoon["outlineWidthMode"] = "thick"
        bad_mtoon["shadeMultiplyTexture"] = {"texCoord": 0}
        if len(errors(mtoon, bad_mtoon)) < 2:
            found.append("a VRMC_materials_mtoon with a bad mode and no texture index passed")
    if springs is not None and constraints:
        bad_spring = copy.deepcopy(springs)
        bad_spring["springs"][0]["joints"][0]["dragForce"] = 1.5
        bad_spring["colliders"][0]["shape"] = {"box": {}}
        if len(errors(spring, bad_spring)) < 2:
            found.append("a VRMC_springBone with drag 1.5 and a box collider passed")
        bad_constraint = copy.deepcopy(constraints[0][1])
        bad_constraint["constraint"] = {"aim": {"source": 1, "aimAxis": "Up"}}
        if not errors(constraint, bad_constraint):
            found.append("a VRMC_node_constraint with the aim axis \"Up\" passed")

    for line in found:
        print(line)
    if found:
        return 1
    print(f"VRMC_vrm, {len(materials)} VRMC_materials_mtoon objects, VRMC_springBone and "
          f"{len(constraints)} VRMC_node_constraint objects meet the schemas")
    return 0


if __name__ == "__main__":
    sys.exit(main())
