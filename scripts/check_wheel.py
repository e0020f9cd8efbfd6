"""Checks a repaired wheel the way a user's machine would meet it.

For each Python given: a fresh virtual environment (no site packages of the
build machine), the wheel installed from its file alone, then, with the
loader told nothing, every shared object in the installed package must
resolve either to the wheel's own vendored libraries or to the system
libraries the manylinux policy allows; and a short paper session must run.
"""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

# What a manylinux wheel may take from the target machine (PEP 600's
# policies): the C library family, the C++ runtime and the loader.
ALLOWED_SYSTEM = (
    "libc.so", "libm.so", "libdl.so", "libpthread.so", "librt.so", "libutil.so",
    "libgcc_s.so", "libstdc++.so", "ld-linux", "linux-vdso.so", "libresolv.so",
    "libnsl.so", "libcrypt.so", "libz.so",
)

SESSION = """
from tolvan_exchange import Exchange, OrderRequest
ex = Exchange.paper({"USDT": 10_000.0}, taker_bps=10.0)
ex.set_price("BTC/USDT", 30_000.0)
order = ex.place_order(OrderRequest.market_buy("BTC/USDT", "0.1"))
assert order["status"] == "filled", order
assert [e["type"] for e in ex.poll_events()], "no events"
import tolvan_exchange, sys
print("paper session ok on", sys.version.split()[0], "from", tolvan_exchange.__file__)
"""


def run(args, **kwargs):
    return subprocess.run(args, check=True, text=True, capture_output=True, **kwargs)


def foreign_libraries(site: Path) -> list[str]:
    """Shared objects the installed package would load from outside itself
    that the policy does not allow."""
    problems = []
    package_files = [p for p in site.rglob("*.so*") if p.is_file()]
    if not package_files:
        return ["no shared object in the installed package"]
    for so in package_files:
        out = run(["ldd", str(so)], env={"PATH": os.environ["PATH"]}).stdout
        for line in out.splitlines():
            line = line.strip()
            if not line or "=>" not in line:
                continue
            name, _, target = line.partition("=>")
            name, target = name.strip(), target.strip()
            if target.startswith("not found"):
                problems.append(f"{so.name}: {name} not found")
            elif str(site) in target:
                continue
            elif not name.startswith(ALLOWED_SYSTEM):
                problems.append(f"{so.name}: {name} from the system ({target.split()[0]})")
    return problems


def check(wheel: Path, python: str) -> None:
    with tempfile.TemporaryDirectory(prefix="wheel-check-") as tmp:
        venv = Path(tmp) / "venv"
        run([python, "-m", "venv", str(venv)])
        py = venv / "bin" / "python"
        run([str(py), "-m", "pip", "install", "-q", "--disable-pip-version-check",
             "--no-index", "--no-deps", str(wheel)])
        site = Path(run([str(py), "-c", "import tolvan_exchange, os; "
                         "print(os.path.dirname(os.path.dirname(tolvan_exchange.__file__)))"],
                        cwd=tmp).stdout.strip())
        problems = foreign_libraries(site)
        if problems:
            raise SystemExit(f"{wheel.name} on {python}:\n  " + "\n  ".join(problems))
        # Out of the source tree, with no loader path: only the wheel's own files.
        env = {"PATH": os.environ["PATH"], "HOME": tmp}
        print(run([str(py), "-c", SESSION], cwd=tmp, env=env).stdout.strip())


def interpreters() -> list[str]:
    """The oldest and newest Python of 3.9 or later that this machine runs
    (on PATH, or installed by pyenv)."""
    candidates = [f"python3.{minor}" for minor in range(9, 20)]
    pyenv_root = Path(os.environ.get("PYENV_ROOT", Path.home() / ".pyenv"))
    candidates += sorted(str(p) for p in pyenv_root.glob("versions/*/bin/python3"))
    found = {}
    for candidate in candidates:
        try:
            out = run([candidate, "-c", "import sys; print(*sys.version_info[:2])"]).stdout
        except (OSError, subprocess.CalledProcessError):
            continue
        version = tuple(int(part) for part in out.split())
        if version >= (3, 9):
            found.setdefault(version, candidate)
    if not found:
        raise SystemExit("no Python 3.9 or later found")
    oldest, newest = found[min(found)], found[max(found)]
    return [oldest] if oldest == newest else [oldest, newest]


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("wheel", type=Path)
    parser.add_argument("pythons", nargs="*", help="default: the oldest and newest here")
    args = parser.parse_args()
    args.pythons = args.pythons or interpreters()
    if "manylinux" not in args.wheel.name or "abi3" not in args.wheel.name:
        raise SystemExit(f"{args.wheel.name} is not a repaired abi3 manylinux wheel")
    for python in args.pythons:
        check(args.wheel.resolve(), python)


if __name__ == "__main__":
    main()
