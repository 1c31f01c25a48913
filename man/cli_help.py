#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Reads a CLI11 program's command tree from its own --help output, so that the man page's
command sections and the bash and zsh completions are made from the text the program prints
and cannot drift from it.

  cli_help.py include PROGRAM OUT      help2man include file: a COMMANDS section holding
                                       every `PROGRAM COMMAND... --help`
  cli_help.py completion PROGRAM OUT   bash completion for PROGRAM
  cli_help.py zsh PROGRAM OUT          zsh completion for PROGRAM (_PROGRAM)
"""
import os
import re
import subprocess
import sys

CHOICES = re.compile(r"\{([^{}]*)\}")


class Command:
    def __init__(self, path, text):
        self.path = path          # ["sm2", "sign"]; [] for the program itself
        self.text = text
        self.subcommands = []     # names, in the order printed
        self.summaries = {}       # name: the line of help beside it
        self.options = []         # (names, takes_value, choices)
        self.positional_choices = []
        self.children = []
        self._parse()

    def _parse(self):
        section = None
        for line in self.text.splitlines():
            if line and not line[0].isspace():
                section = line.rstrip(":") if line.endswith(":") else None
                continue
            words = line.split()
            if not words or section is None or not line.startswith("  ") or line.startswith("   "):
                continue
            if section == "Subcommands":
                self.subcommands.append(words[0])
                self.summaries[words[0]] = " ".join(words[1:])
            elif section == "Options":
                names = [n for n in words[0].split(",") if n.startswith("-")]
                kind = words[1] if len(words) > 1 else ""
                takes_value = bool(re.match(r"^(TEXT|INT|UINT|FLOAT|NUMBER|FILE|PATH|ENUM)", kind))
                found = CHOICES.search(kind) if takes_value else None
                choices = found.group(1).split(",") if found else []
                self.options.append((names, takes_value, choices))
            elif section == "Positionals":
                found = CHOICES.search(words[1]) if len(words) > 1 else None
                if found:
                    self.positional_choices += found.group(1).split(",")


def run_help(program, path):
    # A fixed program name in the usage lines, however the program was reached.
    name = os.path.basename(program)
    env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(program)) + os.pathsep
               + os.environ.get("PATH", ""))
    done = subprocess.run([name, *path, "--help"], env=env, capture_output=True, text=True,
                          timeout=20, check=True)
    return done.stdout


def walk(program, path=()):
    command = Command(list(path), run_help(program, list(path)))
    for name in command.subcommands:
        command.children.append(walk(program, (*path, name)))
    return command


def every(command):
    yield command
    for child in command.children:
        yield from every(child)


def roff(text):
    lines = []
    for line in text.splitlines():
        line = line.replace("\\", "\\e")
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return "\n".join(lines)


def write_include(program, root, out):
    name = os.path.basename(program)
    parts = ["[COMMANDS]"]
    for command in every(root):
        if not command.path:
            continue
        parts.append(f'.SS "{name} {" ".join(command.path)}"')
        parts.append(".nf")
        parts.append(roff(command.text.rstrip()))
        parts.append(".fi")
    out.write("\n".join(parts) + "\n")


def write_completion(program, root, out):
    name = os.path.basename(program)
    function = "_" + re.sub(r"\W", "_", name)
    global_options = root.options
    valued = sorted({n for c in every(root) for names, v, _ in c.options if v for n in names})
    out.write(f"# bash completion for {name}, generated from `{name} ... --help`.\n")
    out.write(f"{function}()\n{{\n")
    out.write("    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n")
    out.write("    local path= word i skip=0\n")
    # The command path so far: the known subcommands typed, past options and their values.
    out.write("    for ((i = 1; i < COMP_CWORD; i++)); do\n")
    out.write("        word=${COMP_WORDS[i]}\n")
    # A subcommand name is taken as one even after an option, since --emulator's value is
    # optional.
    out.write('        case "$path $word" in\n')
    for command in every(root):
        for child in command.subcommands:
            key = " ".join(["", *command.path, child])
            out.write(f'            "{" ".join(["", *command.path])} {child}") '
                      f'path="{key}"; skip=0; continue ;;\n')
    out.write("        esac\n")
    out.write("        if ((skip)); then skip=0; continue; fi\n")
    if valued:
        out.write("        case $word in\n")
        out.write(f"            {'|'.join(valued)}) skip=1 ;;\n")
        out.write("        esac\n")
    out.write("    done\n")
    # An option's value: its choices, the keys for --key, else files (values are often @FILE
    # or a path).
    out.write("    case $prev in\n")
    if offers_keys(root):
        out.write(f'        --key) COMPREPLY=($(compgen -W "$({keys_command(root, "COMP_WORDS[0]", "COMP_WORDS", "COMP_CWORD", 0)})" -- "$cur")); return ;;\n')
    for command in every(root):
        for names, takes_value, choices in command.options:
            if takes_value and choices:
                out.write(f"        {'|'.join(names)}) "
                          f"COMPREPLY=($(compgen -W '{' '.join(choices)}' -- \"$cur\")); return ;;\n")
    if valued:
        out.write(f"        {'|'.join(valued)}) "
                  "COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n")
    out.write("    esac\n")
    out.write("    local words\n")
    out.write('    case "$path" in\n')
    for command in every(root):
        options = [n for names, _, _ in command.options for n in names]
        if command.path:
            options += [n for names, _, _ in global_options for n in names if n not in options]
        words = command.subcommands + command.positional_choices
        key = " ".join(["", *command.path]) if command.path else ""
        out.write(f'        "{key}") words="{" ".join(words)}"; '
                  f'[[ $cur == -* ]] && words="{" ".join(options)}" ;;\n')
    out.write("    esac\n")
    out.write('    COMPREPLY=($(compgen -W "$words" -- "$cur"))\n')
    out.write("}\n")
    out.write(f"complete -F {function} {name}\n")


def offers_keys(root):
    """Whether the program takes --key and can list the names it takes (list --names)."""
    takes_key = any("--key" in names for names, _, _ in root.options)
    lister = next((c for c in root.children if c.path == ["list"]), None)
    return takes_key and lister is not None and any(
        "--names" in names for names, _, _ in lister.options)


def keys_command(root, program, words, current, first):
    """Shell text that lists the keys --key takes, on the emulator when the line names one:
    `--emulator SOCKET` (a socket is a word that is no command) or `--emulator=SOCKET`."""
    commands = " ".join(root.subcommands)
    return (f'local -a emu=(); local j; '
            f'for ((j = {first + 1}; j < {current}; j++)); do '
            f'case ${{{words}[j]}} in '
            f'--emulator=*) emu=("${{{words}[j]}}") ;; '
            f'--emulator) emu=(--emulator); '
            f'case " {commands} " in *" ${{{words}[j+1]}} "*) ;; '
            f'*) [[ $((j + 1)) -lt {current} && ${{{words}[j+1]}} != -* ]] && '
            f'emu+=("${{{words}[j+1]}}") ;; esac ;; '
            f'esac; done; '
            f'"${{{program}}}" "${{emu[@]}}" list --names 2>/dev/null')


def zsh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def write_zsh(program, root, out):
    name = os.path.basename(program)
    function = "_" + re.sub(r"\W", "_", name)
    valued = sorted({n for c in every(root) for names, v, _ in c.options if v for n in names})
    out.write(f"#compdef {name}\n")
    out.write(f"# zsh completion for {name}, generated from `{name} ... --help`.\n")
    out.write(f"{function}() {{\n")
    # `path` is zsh's own (tied to PATH): the command path so far is `at`.
    out.write("    local at= word prev=${words[CURRENT-1]} cur=${words[CURRENT]}\n")
    out.write("    local -i i skip=0\n")
    out.write("    for ((i = 2; i < CURRENT; i++)); do\n")
    out.write("        word=${words[i]}\n")
    out.write('        case "$at $word" in\n')
    for command in every(root):
        for child in command.subcommands:
            key = " ".join(["", *command.path, child])
            out.write(f'            {zsh_quote(key)}) at={zsh_quote(key)}; skip=0; continue ;;\n')
    out.write("        esac\n")
    out.write("        if ((skip)); then skip=0; continue; fi\n")
    if valued:
        out.write(f"        case $word in ({'|'.join(valued)}) skip=1 ;; esac\n")
    out.write("    done\n")
    out.write("    case $prev in\n")
    if offers_keys(root):
        out.write(f'        (--key) compadd -- ${{(f)"$({keys_command(root, "words[1]", "words", "CURRENT", 1)})"}}; return ;;\n')
    for command in every(root):
        for names, takes_value, choices in command.options:
            if takes_value and choices:
                out.write(f"        ({'|'.join(names)}) compadd -- "
                          f"{' '.join(zsh_quote(c) for c in choices)}; return ;;\n")
    if valued:
        out.write(f"        ({'|'.join(valued)}) _files; return ;;\n")
    out.write("    esac\n")
    out.write("    local -a commands options\n")
    out.write('    case "$at" in\n')
    for command in every(root):
        options = [n for names, _, _ in command.options for n in names]
        if command.path:
            options += [n for names, _, _ in root.options for n in names if n not in options]
        described = [zsh_quote(f"{c.replace(':', chr(92) + ':')}:{command.summaries.get(c, '')}")
                     for c in command.subcommands]
        described += [zsh_quote(c) for c in command.positional_choices]
        key = " ".join(["", *command.path]) if command.path else ""
        out.write(f"        ({zsh_quote(key)}) commands=({' '.join(described)}); "
                  f"options=({' '.join(zsh_quote(o) for o in options)}) ;;\n")
    out.write("    esac\n")
    out.write("    if [[ $cur == -* ]]; then\n")
    out.write("        compadd -- $options\n")
    out.write("    elif ((${#commands})); then\n")
    out.write("        _describe -t commands command commands\n")
    out.write("    else\n")
    out.write("        _files\n")
    out.write("    fi\n")
    out.write("}\n")
    out.write(f'{function} "$@"\n')


def main():
    mode, program, target = sys.argv[1:4]
    root = walk(program)
    write = {"include": write_include, "completion": write_completion, "zsh": write_zsh}[mode]
    with open(target + ".tmp", "w", encoding="utf-8") as out:
        write(program, root, out)
    os.replace(target + ".tmp", target)


if __name__ == "__main__":
    main()
