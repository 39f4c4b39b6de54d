"""The workflow's JSON schemas (workflow/schemas/) and what they find wrong,
worded for the user: every problem at once, one line each, with the key it
concerns, the value found and, for an unknown key, the known one it comes
closest to."""
import copy
import difflib
import functools
import os

import jsonschema
import yaml

SCHEMA_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "schemas")


@functools.lru_cache(maxsize=None)
def load_schema(name):
    """The schema workflow/schemas/NAME.schema.yaml."""
    with open(os.path.join(SCHEMA_DIR, name + ".schema.yaml")) as text:
        return yaml.safe_load(text)


def closest(name, known):
    """The known name that a misspelled one most likely meant, or None.
    Case does not count: 'Sample' is taken for 'sample'."""
    by_lower = {str(k).lower(): k for k in known}
    found = difflib.get_close_matches(str(name).lower(), list(by_lower), n=1, cutoff=0.6)
    return by_lower[found[0]] if found else None


def key_name(path):
    """report.top, normal_junctions[2]."""
    text = ""
    for part in path:
        text += "[%d]" % part if isinstance(part, int) else ("." if text else "") + str(part)
    return text


def describe_value(value):
    if value is None:
        return "empty"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return str(value)
    if isinstance(value, str):
        return "an empty text" if value == "" else repr(value)
    if isinstance(value, list):
        return "a list"
    if isinstance(value, dict):
        return "a mapping"
    return type(value).__name__


def describe_expected(schema):
    kinds = schema.get("type", [])
    kinds = [kind for kind in ([kinds] if isinstance(kinds, str) else kinds) if kind != "null"]
    kind = kinds[0] if kinds else ""
    if kind == "integer":
        return "a whole number from %d to %d" % (schema.get("minimum", 0), schema.get("maximum", 2147483647))
    if kind == "boolean":
        return "true or false"
    if kind == "object":
        return "a mapping of names to values"
    if kind == "array":
        return "a list of paths" if schema.get("items", {}).get("format") == "path" else "a list"
    if schema.get("format") == "path":
        return "a path"
    return "a text"


def unknown_keys(error, root):
    """One line per key the mapping at error.path does not know."""
    known = list(error.schema.get("properties", {}))
    section = key_name(error.path)
    lines = []
    for key in sorted(set(error.instance) - set(known), key=str):
        where = " under '%s'" % section if section else ""
        guess = closest(key, known)
        if guess:
            hint = "did you mean '%s'?" % guess
        else:
            owners = nested_owners(key, root) if not section else []
            hint = ("did you mean '%s' under %s?" % (key, " or ".join("'%s'" % o for o in owners)) if owners
                    else "known: " + ", ".join(known))
        lines.append("unknown key '%s'%s (%s)" % (key, where, hint))
    return lines


def nested_owners(key, root):
    """The mappings of the schema that know a key given at the top level."""
    return [name for name, sub in root.get("properties", {}).items() if key in sub.get("properties", {})]


def error_lines(error, root):
    name = key_name(error.path)
    if error.validator == "additionalProperties":
        return unknown_keys(error, root)
    if error.validator == "required":
        present = set(error.instance)
        where = " under '%s'" % name if name else ""
        return ["'%s'%s is not set" % (key, where) for key in error.validator_value if key not in present]
    line = "%s must be %s, not %s" % (name or "the configuration", describe_expected(error.schema),
                                     describe_value(error.instance))
    if error.schema.get("description"):
        line += " (%s)" % error.schema["description"]
    return [line]


def problems(instance, schema, prefix, path=()):
    """Every problem of `instance` under `schema`, each line starting with
    `prefix`; `path` places a part of a larger document (keys in the lines)."""
    validator = jsonschema.Draft7Validator(schema)
    lines = []
    for error in sorted(validator.iter_errors(instance), key=lambda e: [str(p) for p in e.path]):
        error.path.extendleft(reversed(path))
        for line in error_lines(error, schema):
            if line not in lines:
                lines.append(line)
    return ["%s: %s" % (prefix, line) for line in lines]


def typed(instance, schema):
    """The document with the texts that stand for a whole number or a switch
    read as one where the schema asks for it: Snakemake hands the values of
    a mapping given with --config (cis_ase="{window: 50}") over as texts."""
    if not isinstance(instance, dict):
        return instance
    converted = dict(instance)
    for key, sub in schema.get("properties", {}).items():
        value = converted.get(key)
        kinds = sub.get("type", [])
        if isinstance(value, dict):
            converted[key] = typed(value, sub)
        elif isinstance(value, str) and "integer" in kinds and value.isdigit() and value.isascii():
            converted[key] = int(value)
        elif isinstance(value, str) and "boolean" in kinds and value.lower() in ("true", "false"):
            converted[key] = value.lower() == "true"
    return converted


def with_defaults(instance, schema):
    """The document with every absent or empty value that has a default set
    to it, mappings included (an empty mapping takes all its defaults)."""
    filled = dict(instance or {})
    for key, sub in schema.get("properties", {}).items():
        if filled.get(key) is None and "default" in sub:
            filled[key] = copy.deepcopy(sub["default"])
        if "properties" in sub:
            filled[key] = with_defaults(filled.get(key), sub)
    return filled
