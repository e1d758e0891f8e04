#!/usr/bin/env python3
"""Chromium's own account of a window's memory, side by side.

Reads the memory-infra dumps lumora_bench_memory writes when run with
LUMORA_BENCH_MEMORY_DUMP=FOLDER (FOLDER/main.json, bare_cjk.json,
bare_clip.json: the trace's events) and prints, for each process type, the
size of every allocator Chromium reports (V8's spaces, Blink's garbage
collected heap, PartitionAlloc's partitions, malloc, Skia, the compositor's
tiles, fonts, discardable and shared memory), one column a dump, largest
difference between the first two columns first.

    scripts/memory-infra-split.py FOLDER/main.json FOLDER/bare_clip.json [...]

Sizes are the allocators' own "size" in MB, not PSS: an allocator's
children are part of it, and memory one allocator owns and another uses
(shared memory the compositor holds for tiles) shows under both.
"""
import json
import re
import sys
from collections import defaultdict

# How deep each allocator family is split (name components shown).
DEPTH = {
    "v8": 4,  # v8/main/heap/<space>
    "partition_alloc": 3,  # partition_alloc/partitions/<partition>
    "blink_gc": 2,
    "skia": 3,
    "cc": 3,
    "gpu": 3,
    "media": 3,  # media/frame_buffers/memory_pool, and the part of it in use
    "discardable": 1,
    "shared_memory": 1,
    "font_caches": 2,
    "malloc": 1,
    "web_cache": 2,
    "canvas": 2,
    "java_heap": 1,
}


def process_types(events):
    names = {}
    for event in events:
        if event.get("ph") == "M" and event.get("name") == "process_name":
            names[event["pid"]] = event.get("args", {}).get("name", "?")
    return names


def allocators_by_type(path):
    with open(path) as f:
        events = json.load(f)
    names = process_types(events)
    sizes = defaultdict(lambda: defaultdict(float))
    for event in events:
        if event.get("ph") != "v":
            continue
        dumps = event.get("args", {}).get("dumps", {})
        kind = names.get(event["pid"], str(event["pid"]))
        for name, allocator in dumps.get("allocators", {}).items():
            parts = name.split("/")
            # Each raster tile the compositor holds, whatever its layer.
            if len(parts) == 3 and parts[0] == "cc" and parts[1].startswith("tile_manager") and parts[2].startswith("tile_"):
                sizes[kind]["(raster tiles, count)"] += 1
            depth = DEPTH.get(parts[0], 1)
            if len(parts) > depth:
                continue
            size = allocator.get("attrs", {}).get("size")
            if not size:
                continue
            value = size.get("value")
            value = int(value, 16) if isinstance(value, str) else value
            # Ids differ from run to run ("provider_1087335859", "cache_0x2054…").
            sizes[kind][re.sub(r"_(0x[0-9A-Fa-f]+|-?[0-9]+)$", "_*", name)] += value / 1048576
        totals = dumps.get("process_totals", {})
        for name, value in totals.items():
            if isinstance(value, str):
                sizes[kind]["(process_totals) " + name] += int(value, 16) / 1048576
    return sizes


def main(paths):
    dumps = [allocators_by_type(path) for path in paths]
    kinds = sorted(set().union(*[set(d) for d in dumps]))
    for kind in kinds:
        rows = set().union(*[set(d.get(kind, {})) for d in dumps])

        def difference(name):
            first = dumps[0].get(kind, {}).get(name, 0)
            second = dumps[1].get(kind, {}).get(name, 0) if len(dumps) > 1 else 0
            return -abs(first - second)

        print(f"== {kind}: " + "  ".join(paths))
        for name in sorted(rows, key=lambda n: (difference(n), n)):
            values = [d.get(kind, {}).get(name, 0) for d in dumps]
            if max(values) < 0.05:
                continue
            print("  " + " ".join(f"{v:9.2f}" for v in values) + "  " + name)


if __name__ == "__main__":
    main(sys.argv[1:])
