#!/usr/bin/env python3
"""Interleaved wall-clock timings of whole commands.

  timing.py --runs N --run-dir DIR --data-dir DIR [--warmup W] [--no-sync]
            --command NAME FILES STDIN STDOUT 'PROGRAM ARG...' [--command ...]

Every round runs each command once, the order turned by one place from round to round so that no
command always follows the same one; the first W rounds only warm up. Before each run the run
folder is made anew, holding hard links to the FILES (comma-separated names in the data folder,
linked under their names in upper case), and everything written so far is synced to the disk, so
that no run pays for the write-back of the one before. Outside the timing, too.

A command runs in the run folder in a session of its own (no controlling terminal), started
directly (no shell in between): standard input is a pipe holding the bytes of the file STDIN (or
an empty pipe for "-"), standard output the file STDOUT in the run folder, standard error the
file stderr.txt there. A run that does not exit with status 0 ends the timing with status 1.

Prints one line per command: NAME, then the median, smallest and largest wall time in seconds,
then the medians of its user and system CPU time.
"""

import argparse
import os
import shlex
import shutil
import statistics
import sys
import time


def fresh(run_dir, data_dir, files):
    shutil.rmtree(run_dir, ignore_errors=True)
    os.mkdir(run_dir)
    for name in files:
        os.link(os.path.join(data_dir, name), os.path.join(run_dir, name.upper()))


def run_once(run_dir, stdin_bytes, stdout_name, argv):
    """One run: (wall seconds, user seconds, system seconds, exit code)."""
    read_end, write_end = os.pipe()
    os.write(write_end, stdin_bytes)  # a line or two: the pipe holds it whole
    os.close(write_end)
    flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
    actions = [
        (os.POSIX_SPAWN_DUP2, read_end, 0),
        (os.POSIX_SPAWN_CLOSE, read_end),
        (os.POSIX_SPAWN_OPEN, 1, os.path.join(run_dir, stdout_name), flags, 0o644),
        (os.POSIX_SPAWN_OPEN, 2, os.path.join(run_dir, "stderr.txt"), flags, 0o644),
    ]
    os.chdir(run_dir)
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions, setsid=True)
    os.close(read_end)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    return elapsed, usage.ru_utime, usage.ru_stime, os.waitstatus_to_exitcode(status)


def main():
    parser = argparse.ArgumentParser(description="Interleaved timings of whole commands.")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--run-dir", required=True)
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--no-sync", action="store_true", help="no sync before each run")
    parser.add_argument("--command", nargs=5, action="append", required=True,
                        metavar=("NAME", "FILES", "STDIN", "STDOUT", "COMMAND"))
    args = parser.parse_args()

    commands = []
    for name, files, stdin_file, stdout_name, line in args.command:
        argv = shlex.split(line)
        program = shutil.which(argv[0])
        if program is None:
            sys.exit("timing.py: %s not found" % argv[0])
        argv[0] = os.path.abspath(program)  # the runs start in another folder
        stdin_bytes = b"" if stdin_file == "-" else open(stdin_file, "rb").read()
        commands.append((name, [f for f in files.split(",") if f], stdin_bytes, stdout_name, argv))

    run_dir = os.path.abspath(args.run_dir)
    times = {c[0]: ([], [], []) for c in commands}
    for round_number in range(args.warmup + args.runs):
        turn = round_number % len(commands)
        for name, files, stdin_bytes, stdout_name, argv in commands[turn:] + commands[:turn]:
            fresh(run_dir, args.data_dir, files)
            if not args.no_sync:
                os.sync()
            elapsed, user, system, code = run_once(run_dir, stdin_bytes, stdout_name, argv)
            if code != 0:
                sys.exit("timing.py: %s exited with %d" % (name, code))
            if round_number >= args.warmup:
                for series, value in zip(times[name], (elapsed, user, system)):
                    series.append(value)
    os.chdir("/")
    shutil.rmtree(run_dir, ignore_errors=True)

    for name, _, _, _, _ in commands:
        wall, user, system = times[name]
        print("%s %.6f %.6f %.6f %.6f %.6f" % (name, statistics.median(wall), min(wall), max(wall),
                                                statistics.median(user), statistics.median(system)))


if __name__ == "__main__":
    main()
