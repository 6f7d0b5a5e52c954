#!/usr/bin/env python3
"""Builds the embedded licence catalogue from the licence files on this machine.

Every component comes from a real file: the Debian copyright file of each package that ships a
library the program loads (the closure of its DT_NEEDED entries, resolved with ldd on a probe linked
like the program) or a header the program compiles in, and the licence files and package.json of
the npm packages it builds or embeds. The catalogue is checked, gzipped deterministically and
written as a C++ source defining the bytes.
"""

import argparse
import gzip
import hashlib
import json
import os
import re
import subprocess
import sys

COMMON = "/usr/share/common-licenses"
ARCH_INCLUDE = "/usr/include/x86_64-linux-gnu"


def fail(message):
    sys.stderr.write("licenses: " + message + "\n")
    sys.exit(1)


def https(address):
    address = (address or "").strip()
    if address.startswith("git+"):
        address = address[4:]
    if address.startswith("git://"):
        address = "https://" + address[6:]
    if address.startswith("http://"):
        address = "https://" + address[7:]
    if address.endswith(".git"):
        address = address[:-4]
    return address if address.startswith("https://") else ""


def linked_libraries(probe):
    out = subprocess.run(["ldd", probe], check=True, capture_output=True, text=True).stdout
    paths = set()
    for line in out.splitlines():
        match = re.search(r"(/\S+)\s+\(0x", line)
        if match:
            paths.add(os.path.realpath(match.group(1)))
    if not paths:
        fail("ldd found no libraries in " + probe)
    return sorted(paths)


def included_headers(source_dir):
    headers = set()
    pattern = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)
    for folder, _, files in os.walk(source_dir):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as handle:
                for header in pattern.findall(handle.read()):
                    for base in ("/usr/include", ARCH_INCLUDE):
                        path = os.path.join(base, header)
                        if os.path.isfile(path):
                            headers.add(os.path.realpath(path))
                            break
    return sorted(headers)


def owning_packages(paths):
    """The Debian package of each path, in the order of the paths."""
    owners = {}
    # merged /usr: dpkg may know a library under /lib rather than /usr/lib.
    asked = sorted(set(paths) | {path[4:] for path in paths if path.startswith("/usr/")})
    result = subprocess.run(["dpkg", "-S"] + asked, capture_output=True, text=True)
    for line in result.stdout.splitlines():
        if line.startswith("diversion ") or ": " not in line:
            continue
        owner, path = line.split(": ", 1)
        owners.setdefault(path.strip(), owner.split(",")[0].strip().split(":")[0])
    packages = []
    for path in paths:
        found = owners.get(path) or owners.get(path[4:] if path.startswith("/usr/") else path)
        if not found:
            fail("no Debian package owns " + path)
        if found not in packages:
            packages.append(found)
    return packages


def package_field(package, field):
    result = subprocess.run(["dpkg-query", "-W", "-f=${" + field + "}", package], capture_output=True, text=True)
    if result.returncode != 0:
        fail("dpkg-query cannot describe " + package)
    return result.stdout


def paragraphs_of(text):
    """DEP-5 paragraphs as lists of (field, first line, continuation lines)."""
    result = []
    for block in re.split(r"\n\s*\n", text):
        fields = []
        for line in block.split("\n"):
            if not line.strip() or line.startswith("#"):
                continue
            if line[0] in " \t" and fields:
                fields[-1][2].append("" if line.strip() == "." else line[1:].rstrip())
            elif ":" in line:
                key, value = line.split(":", 1)
                fields.append((key.strip().lower(), value.strip(), []))
        if fields:
            result.append(fields)
    return result


def field(paragraph, key):
    for name, first, rest in paragraph:
        if name == key:
            return first, rest
    return None


def common_text(name):
    base = re.sub(r"\+$", "", name.strip())
    base = re.sub(r"\s+with\s+.*$", "", base)
    base = re.sub(r"\+$", "", base)
    for candidate in (base, base.replace("-only", ""), base.replace("-or-later", "")):
        path = os.path.join(COMMON, candidate)
        if candidate and os.path.isfile(path):
            with open(path, encoding="utf-8") as handle:
                return handle.read().strip("\n")
    return None


def licence_body(name, lines, standalone):
    """The text of a licence: a common-licenses file it points to, else its own words."""
    own = "\n".join(lines).strip("\n")
    pointed = re.search(re.escape(COMMON) + r"/([A-Za-z0-9.+-]+)", own)
    if pointed:
        text = common_text(pointed.group(1).rstrip("."))
        if text:
            return text
    if own:
        return own
    if name in standalone:
        return licence_body(name, standalone[name], {})
    return common_text(name)


def debian_component(package):
    path = "/usr/share/doc/%s/copyright" % package
    if not os.path.isfile(path):
        fail("%s has no copyright file" % package)
    with open(path, encoding="utf-8", errors="replace") as handle:
        copyright_text = handle.read()
    source = package_field(package, "source:Package") or package
    version = package_field(package, "Version")
    source_version = package_field(package, "source:Version") or version
    summary = package_field(package, "Description").split("\n", 1)[0].strip()
    homepage = https(package_field(package, "Homepage"))
    name = source
    references = []
    parsed = paragraphs_of(copyright_text)
    if parsed and field(parsed[0], "format"):
        upstream = field(parsed[0], "upstream-name")
        if upstream and upstream[0]:
            name = upstream[0]
        standalone = {}
        for paragraph in parsed:
            licence = field(paragraph, "license")
            if licence and not field(paragraph, "files") and licence[1]:
                standalone[licence[0]] = licence[1]
        for paragraph in parsed:
            if not field(paragraph, "files"):
                continue
            licence = field(paragraph, "license")
            if not licence:
                continue
            holders = field(paragraph, "copyright")
            lines = [line for line in ([holders[0]] + holders[1]) if line.strip()] if holders else []
            prefix = "\n".join(line if re.match(r"(?i)(copyright|\(c\)|©)", line.strip()) else "Copyright " + line.strip()
                               for line in lines)
            body = licence_body(licence[0], licence[1], standalone)
            if not body:
                for alternative in re.split(r"\s+or\s+|\s+and\s+|,", licence[0]):
                    body = licence_body(alternative.strip(), [], standalone)
                    if body:
                        break
            if not body:
                # A licence named but never written out (such as public-domain): the copyright
                # file itself is the only text there is.
                body = copyright_text.strip("\n")
            references.append((licence[0], body, prefix))
    if not references:
        references.append(("Copyright and licence of " + name, copyright_text.strip("\n"), ""))
    return {
        "name": name,
        "version": version,
        "website": homepage or "https://packages.debian.org/bookworm/" + package,
        "source": "https://sources.debian.org/src/%s/%s/" % (source, source_version.split(":")[-1]),
        "description": summary,
        "references": references,
        "notices": [],
    }


def npm_component(node_modules, package):
    folder = os.path.join(node_modules, package)
    with open(os.path.join(folder, "package.json"), encoding="utf-8") as handle:
        manifest = json.load(handle)
    files = sorted(name for name in os.listdir(folder)
                   if re.match(r"(?i)^(licen[cs]e|copying)(\.(md|txt))?$", name))
    if not files:
        fail("npm package %s has no licence file" % package)
    references = []
    licence_name = manifest.get("license") or "License"
    for name in files:
        with open(os.path.join(folder, name), encoding="utf-8") as handle:
            references.append((licence_name, handle.read().strip("\n"), ""))
    repository = manifest.get("repository")
    if isinstance(repository, dict):
        repository = repository.get("url")
    registry = "https://www.npmjs.com/package/" + package
    return {
        "name": manifest.get("name", package),
        "version": manifest.get("version", ""),
        "website": https(manifest.get("homepage")) or registry,
        "source": https(repository) or registry,
        "description": manifest.get("description", ""),
        "references": references,
        "notices": [],
    }


def catalogue(components, generator, input_hash):
    licences, index, out = [], {}, []
    for component in components:
        references, seen = [], set()
        for name, text, prefix in component["references"]:
            key = (name, text)
            if key not in index:
                index[key] = len(licences)
                licences.append({"name": name, "text": text})
            reference = {"license": index[key]}
            if prefix:
                reference["prefix"] = prefix
            identity = (index[key], prefix)
            if identity not in seen:
                seen.add(identity)
                references.append(reference)
        entry = {key: component[key] for key in ("name", "version", "website", "source", "description")}
        entry["licenses"] = references
        entry["notices"] = component["notices"]
        out.append(entry)
    return {"generator": generator, "inputHash": input_hash, "components": out, "licenses": licences}


def check(document):
    """What the program's reader demands, so that a bad catalogue stops the build."""
    components, licences = document.get("components"), document.get("licenses")
    if not isinstance(components, list) or not isinstance(licences, list):
        fail("catalogue lacks its components or licences")
    for licence in licences:
        if not isinstance(licence.get("name"), str) or not isinstance(licence.get("text"), str) or not licence["text"]:
            fail("a licence lacks its name or text")
    for component in components:
        for key in ("name", "version", "website", "source", "description"):
            if not isinstance(component.get(key), str):
                fail("component %r lacks %s" % (component.get("name"), key))
        if not component["name"] or not component["website"].startswith("https://") or \
                not component["source"].startswith("https://"):
            fail("component %r lacks a name or an https address" % component["name"])
        if not component["licenses"]:
            fail("component %r has no licence" % component["name"])
        for reference in component["licenses"]:
            index = reference.get("license")
            if not isinstance(index, int) or index < 0 or index >= len(licences):
                fail("component %r refers to a missing licence" % component["name"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--sources", required=True)
    parser.add_argument("--package-json", required=True)
    parser.add_argument("--node-modules", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--json", help="also write the plain document here")
    arguments = parser.parse_args()

    packages = owning_packages(linked_libraries(arguments.probe))
    for package in owning_packages(included_headers(arguments.sources)):
        if package not in packages:
            packages.append(package)
    with open(arguments.package_json, encoding="utf-8") as handle:
        npm = sorted(json.load(handle).get("dependencies", {}))

    components = []
    # Binary packages of one source often carry the same copyright file: one component each is enough.
    for component in [debian_component(package) for package in packages] + \
            [npm_component(arguments.node_modules, package) for package in npm]:
        if component not in components:
            components.append(component)
    components.sort(key=lambda component: (component["name"].lower(), component["name"], component["version"]))
    digest = hashlib.sha256(json.dumps(components, sort_keys=True).encode()).hexdigest()
    document = catalogue(components, "orv-licenses 1", digest)
    check(document)
    text = json.dumps(document, ensure_ascii=False, indent=None, separators=(",", ":")).encode()
    packed = gzip.compress(text, compresslevel=9, mtime=0)
    if arguments.json:
        with open(arguments.json, "wb") as handle:
            handle.write(text)
    lines = ["// Generated by tools/licenses/generate.py; do not edit.", "#include <cstddef>",
             'extern "C" {', "extern const unsigned char orv_license_catalog_data[];",
             "extern const std::size_t orv_license_catalog_size;",
             "alignas(16) const unsigned char orv_license_catalog_data[] = {"]
    for start in range(0, len(packed), 24):
        lines.append(",".join(str(byte) for byte in packed[start:start + 24]) + ",")
    lines += ["};", "const std::size_t orv_license_catalog_size = %d;" % len(packed), "}", ""]
    temporary = arguments.output + ".tmp"
    with open(temporary, "w", encoding="ascii") as handle:
        handle.write("\n".join(lines))
    os.replace(temporary, arguments.output)


if __name__ == "__main__":
    main()
