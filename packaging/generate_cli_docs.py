#!/usr/bin/env python3
"""Writes the installed documentation of the flare tool from its own sources.

  generate_cli_docs.py --flare BUILT_FLARE --guide docs/script-guide.md \
      --version 1.2.0 --out FOLDER

writes FOLDER/flare.1.gz (every subcommand, from the tool's --help, which is
its command table), FOLDER/flare-script.5.gz (the script guide) and
FOLDER/flare.bash (bash completion, from the same --help). Nothing here is
written twice: a new subcommand or option appears in all three by itself.
"""

import argparse
import gzip
import re
import subprocess
from pathlib import Path


def help_text(flare, *words):
    done = subprocess.run([flare, *words, "--help"], capture_output=True, text=True, check=True)
    return done.stdout


def parse_help(text):
    """CLI11's help: a description, a usage line, then titled sections of
    '  name   text' rows (continuation lines and free text kept as they are)."""
    lines = text.splitlines()
    parsed = {"description": [], "usage": "", "sections": []}
    section = None
    for line in lines:
        if line.startswith("Usage:"):
            parsed["usage"] = line[len("Usage:"):].strip()
            continue
        title = re.match(r"^(\S[^:]*):\s*$", line)
        if title:
            section = {"title": title.group(1), "rows": [], "text": []}
            parsed["sections"].append(section)
            continue
        if section is None:
            if line.strip():
                parsed["description"].append(line.strip())
            continue
        row = re.match(r"^  (\S.*?)(?:\s{2,}(\S.*))?$", line)
        if row and not line.startswith("    "):
            section["rows"].append([row.group(1).strip(), row.group(2) or ""])
        elif line.strip():
            if section["rows"] and line.startswith("    "):
                section["rows"][-1][1] += " " + line.strip()
            else:
                section["text"].append(line)
    return parsed


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return re.sub(r"^([.'])", r"\\&\1", text, flags=re.M)


def inline(text):
    """Markdown's `code`, **bold** and *emphasis* and links as roff fonts."""
    text = roff(text)
    text = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", text)
    text = re.sub(r"`([^`]+)`", r"\\fB\1\\fR", text)
    text = re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", text)
    return re.sub(r"(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])", r"\\fI\1\\fR", text)


def subcommands(top):
    for section in top["sections"]:
        if section["title"] == "Subcommands":
            return [(name, text) for name, text in section["rows"]]
    return []


def options_of(parsed):
    names = []
    for section in parsed["sections"]:
        if section["title"] != "Options":
            continue
        for spec, _ in section["rows"]:
            for word in re.split(r"[ ,]", spec):
                if re.match(r"^--?[A-Za-z]", word):
                    names.append(word)
    return names


def man_page(flare, version):
    top = parse_help(help_text(flare))
    out = [f'.TH FLARE 1 "" "flare {version}" "User Commands"',
           ".SH NAME", "flare \\- " + roff(top["description"][0].split(": ", 1)[-1]),
           ".SH SYNOPSIS", ".B flare", ".I SUBCOMMAND", "[\\fIOPTIONS\\fR]",
           ".br", ".B flare --version", ".SH DESCRIPTION",
           roff("flare paints lens flares described by flare scripts onto PNG, JPEG and BMP "
                "pictures, with the same library that hosts load. The script language is "
                "described in flare-script(5)."),
           ".SH SUBCOMMANDS"]
    for name, _ in subcommands(top):
        sub = parse_help(help_text(flare, name))
        out += [".SS " + roff(sub["usage"] or "flare " + name), roff(" ".join(sub["description"]))]
        for section in sub["sections"]:
            if section["title"].startswith("Pictures"):
                continue
            out += [".PP", "\\fI" + roff(section["title"]) + "\\fR"]
            for spec, text in section["rows"]:
                out += [".TP", ".B " + roff(spec), roff(text)]
            if section["text"]:
                out += [".nf"] + [roff(line) for line in section["text"]] + [".fi"]
    pictures = next((s for s in top["sections"] if s["title"].startswith("Pictures")), None)
    if pictures:
        out += [".SH PICTURES", ".nf"] + [roff(line) for line in pictures["text"]] + [".fi"]
    out += [".SH EXIT STATUS", roff("0 on success; 1 on a file or render failure, or for check "
                                    "when it warned; 2 on a usage error."),
            ".SH SEE ALSO", "flare-script(5)"]
    return "\n".join(out) + "\n"


def guide_page(guide, version):
    """The script guide as a man page: headings, paragraphs, lists, code and
    tables (tables as aligned text, which reads well in a terminal)."""
    lines = Path(guide).read_text().splitlines()
    out = [f'.TH FLARE-SCRIPT 5 "" "flare {version}" "File Formats"',
           ".SH NAME", "flare-script \\- the flare script language"]
    i = 0
    paragraph = []

    def flush():
        if paragraph:
            out.extend([".PP", inline(" ".join(paragraph))])
            paragraph.clear()

    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            flush()
            out.append(".PP\n.nf\n.RS 4")
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                out.append(roff(lines[i]))
                i += 1
            out.append(".RE\n.fi")
        elif line.startswith("#"):
            flush()
            level = len(line) - len(line.lstrip("#"))
            title = line.lstrip("#").strip()
            if level == 1:
                out.extend([".SH DESCRIPTION"])
            else:
                out.append((".SH " if level == 2 else ".SS ") + inline(title.upper() if level == 2 else title))
        elif line.startswith("|"):
            flush()
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                cells = [c.strip() for c in lines[i].strip("|").split("|")]
                if not all(re.fullmatch(r":?-+:?", c) for c in cells):
                    rows.append([re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", re.sub(r"[`*]", "", c))
                                 for c in cells])
                i += 1
            widths = [max(len(r[k]) for r in rows if k < len(r)) for k in range(len(rows[0]))]
            out.append(".PP\n.nf")
            for r in rows:
                out.append(roff("  ".join(c.ljust(widths[k]) for k, c in enumerate(r)).rstrip()))
            out.append(".fi")
            continue
        elif re.match(r"^\s*([-*]|\d+\.)\s", line):
            flush()
            item = [re.sub(r"^\s*([-*]|\d+\.)\s+", "", line)]
            while i + 1 < len(lines) and lines[i + 1].startswith("  ") and lines[i + 1].strip():
                i += 1
                item.append(lines[i].strip())
            out.extend([".IP \\(bu 2", inline(" ".join(item))])
        elif not line.strip():
            flush()
        elif line.startswith("!["):
            pass
        else:
            paragraph.append(line.strip())
        i += 1
    flush()
    out.extend([".SH SEE ALSO", "flare(1)"])
    return "\n".join(out) + "\n"


def completion(flare):
    top = parse_help(help_text(flare))
    names = [name for name, _ in subcommands(top)]
    cases = []
    for name in names:
        opts = " ".join(options_of(parse_help(help_text(flare, name))))
        cases.append(f"    {name}) opts='{opts}' ;;")
    return f"""# bash completion for flare, written from `flare --help`.
_flare() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} sub="" i opts=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${{COMP_WORDS[i]}} in -*) ;; *) sub=${{COMP_WORDS[i]}}; break ;; esac
  done
  if [[ -z $sub ]]; then
    COMPREPLY=($(compgen -W '{" ".join(names)} --help --version' -- "$cur"))
    return
  fi
  case $sub in
{chr(10).join(cases)}
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
  else
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}}
complete -F _flare flare
"""


def write_gz(path, text):
    # mtime 0: the same sources give the same bytes.
    with open(path, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", mtime=0,
                                                compresslevel=9, filename="") as f:
        f.write(text.encode())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--flare", required=True)
    parser.add_argument("--guide", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    write_gz(out / "flare.1.gz", man_page(args.flare, args.version))
    write_gz(out / "flare-script.5.gz", guide_page(args.guide, args.version))
    (out / "flare.bash").write_text(completion(args.flare))


if __name__ == "__main__":
    main()
