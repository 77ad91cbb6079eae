#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A stand-in for chromvale-cli that prints help in CLI11's layout with the cases the real
# program does not have yet: an option group under its own heading, a description that
# wraps, a default value, a description starting with a dot, a backslash, a choice list
# on an option and a positional, a repeated positional after fixed ones, and a flag that
# excludes another.
case "$*" in
  --version) printf 'fake-cli 9.9\nCopyright (c) 2026 Nobody.\n' ;;
  --help)
    cat <<'HELP'
A stand-in program for the generator tests.
Usage: fake-cli [OPTIONS] SUBCOMMAND

Options:
  -h,--help                   Print this help message and exit
  --version                   Display program version information and exit

Subcommands:
  convert                     Convert pictures
  list                        List what is known
HELP
    ;;
  "convert --help")
    cat <<'HELP'
Convert pictures
Usage: fake-cli convert [OPTIONS] FORMAT IN paths...

Positionals:
  FORMAT TEXT:{png,jpeg-xl} REQUIRED
                              The format to write
  IN TEXT REQUIRED            .bmp files only
  paths TEXT ...              More pictures, under C:\pictures too

Options:
  -h,--help                   Print this help message and exit
  -o,--output-dir TEXT        Where the files go

Formats:
  -q,--quality INT:INT in [1 - 100] [90]
                              How good the picture stays, a long description that
                              goes on for a second line
  --strip                     Leave the metadata out
  --keep Excludes: --strip    Keep the metadata
  --colour-space TEXT:{srgb,p3}
                              The colour space to write
HELP
    ;;
  "list --help")
    cat <<'HELP'
List what is known
Usage: fake-cli list [OPTIONS]

Options:
  -h,--help                   Print this help message and exit
  -a                          Everything
HELP
    ;;
  *) exit 2 ;;
esac
