#!/usr/bin/env python3
"""Writes a CAP3D layout of alternating-direction wire layers over a ground
plane, for measuring preparation at large block counts.

Each wire layer is a grid of straight wire segments; even layers run along x,
odd layers along y. Every segment is one conductor net of one block (or
--blocks-per-net touching blocks along the wire). The stack is one plate
medium per wire layer. The first --masters nets, spread evenly over the
layout, are the task.

Example: 1,000,000 blocks on 4 layers, 8 masters:
    bench/wire_layers_cap3d.py --blocks 1000000 --layers 4 --masters 8 > big.cap3d
"""
import argparse
import math
import sys


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--blocks", type=int, default=10000, help="conductor blocks besides the ground plane")
    p.add_argument("--layers", type=int, default=4, help="wire layers")
    p.add_argument("--pitch", type=float, default=1.0, help="wire pitch across the wires (um)")
    p.add_argument("--width", type=float, default=0.5, help="wire width (um)")
    p.add_argument("--length", type=float, default=10.0, help="segment length (um)")
    p.add_argument("--gap", type=float, default=1.0, help="gap between segments along a wire (um)")
    p.add_argument("--thickness", type=float, default=0.5, help="wire thickness (um)")
    p.add_argument("--layer-step", type=float, default=1.0, help="height from one wire layer to the next (um)")
    p.add_argument("--blocks-per-net", type=int, default=1, help="touching segments that form one net")
    p.add_argument("--masters", type=int, default=1, help="master nets in the task")
    p.add_argument("--diel", type=float, default=3.9, help="permittivity of the lowest plate; each higher one 0.2 less")
    a = p.parse_args()

    per_layer = math.ceil(a.blocks / a.layers)
    period = a.length + (a.gap if a.blocks_per_net == 1 else 0.0)
    # Square footprint: rows * pitch ~ columns * period.
    rows = max(1, math.ceil(math.sqrt(per_layer * period / a.pitch)))
    cols = max(1, math.ceil(per_layer / rows))
    extent = max(rows * a.pitch, cols * period)
    margin = 2.0
    z_ground_top = 0.5
    top = z_ground_top + 0.5 + a.layers * a.layer_step + 1.0

    out = sys.stdout
    w = out.write
    w("<cap3d>\n<window>\n name box\n v1(%g, %g, 0)\n v2(%g, %g, %g)\n neumann\n</window>\n"
      % (-margin, -margin, extent + margin, extent + margin, top))
    for k in range(a.layers):
        z_top = z_ground_top + 0.5 + (k + 1) * a.layer_step if k + 1 < a.layers else top
        w("<plate_medium>\n name ild%d\n diel %g\n z_top %g\n</plate_medium>\n"
          % (k, max(1.0, a.diel - 0.2 * k), z_top))
    w("<layer>\n name SUB\n type substrate\n id 0\n</layer>\n")
    for k in range(a.layers):
        w("<layer>\n name M%d\n type interconnect\n id %d\n wmin %g\n</layer>\n" % (k + 1, k + 1, a.width))
    w("<conductor>\n name GROUND\n<block>\n name plane\n layer 0\n basepoint(%g, %g, 0)\n"
      " v1(%g, 0, 0)\n v2(0, %g, 0)\n hvector(0, 0, %g)\n</block>\n</conductor>\n"
      % (-margin / 2, -margin / 2, extent + margin, extent + margin, z_ground_top))

    nets = []
    count = 0
    net = 0
    for k in range(a.layers):
        z0 = z_ground_top + 0.5 + k * a.layer_step
        along_x = k % 2 == 0
        for r in range(rows):
            across = r * a.pitch + (a.pitch - a.width) / 2
            c = 0
            while c < cols and count < a.blocks:
                name = "n%d" % net
                nets.append(name)
                parts = ["<conductor>\n name ", name, "\n"]
                for s in range(a.blocks_per_net):
                    if c >= cols or count >= a.blocks:
                        break
                    along = c * period
                    if along_x:
                        x, y, dx, dy = along, across, a.length, a.width
                    else:
                        x, y, dx, dy = across, along, a.width, a.length
                    parts.append("<block>\n name s%d@M%d\n layer %d\n basepoint(%.4f, %.4f, %.4f)\n"
                                 " v1(%.4f, 0, 0)\n v2(0, %.4f, 0)\n hvector(0, 0, %.4f)\n</block>\n"
                                 % (s, k + 1, k + 1, x, y, z0, dx, dy, a.thickness))
                    c += 1
                    count += 1
                parts.append("</conductor>\n")
                w("".join(parts))
                net += 1
    masters = max(1, min(a.masters, len(nets)))
    stride = len(nets) / masters
    w("<task>\n")
    for m in range(masters):
        w(" <capacitance> %s </capacitance>\n" % nets[int(m * stride + stride / 2)])
    w("</task>\n</cap3d>\n")


if __name__ == "__main__":
    main()
