"""python3 -m brimtone batch INPUT... -o OUTDIR: files through Brimtone, here or on a Dask cluster."""

from __future__ import annotations

import argparse
import sys


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m brimtone", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    from brimtone import batch

    batch_parser = commands.add_parser(
        "batch", help="process audio files (or folders of them) into OUTDIR",
        description="Render every input through Brimtone into OUTDIR, in each input's format, with a manifest "
                    "(brimtone-manifest.jsonl) of what was done. Started again, it skips what is complete.")
    batch.add_arguments(batch_parser)
    args = parser.parse_args(argv)
    if args.command == "batch":
        return batch.main(args)
    return 2


if __name__ == "__main__":
    sys.exit(main())
