#!/usr/bin/python3
"""Writes a stand-in for the background-removal model "u2netp.onnx".

The real weights ship with no package, so tests and benchmarks run the real
runner on models made here, at build time, into the build tree:

  tiny    Input [1, 3, 320, 320], first output [1, 1, 320, 320]: a dark object
          on a light ground comes out as foreground (a 1x1 convolution over
          the normalised channels and a sigmoid). A second output gives the
          inverse, so a runner that reads the wrong output fails its tests.
  u2netp  The structure of U2-Net's small variant (RSU-7 to RSU-4F encoder and
          decoder, side outputs fused by a 1x1 convolution, seven sigmoid
          outputs, about 1.1 million parameters) with seeded random weights:
          the same work per run as the real model, a meaningless mask.

Run with Debian's interpreter, which has python3-onnx:
  /usr/bin/python3 scripts/make_segmentation_model.py tiny OUT.onnx
"""

import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SIDE = 320


class Graph:
    """Builds a graph and keeps each tensor's channels and side."""

    def __init__(self, seed):
        self.nodes = []
        self.weights = []
        self.count = 0
        self.random = np.random.default_rng(seed)
        self.shape = {"input": (3, SIDE)}

    def name(self, prefix):
        self.count += 1
        return f"{prefix}_{self.count}"

    def weight(self, array, prefix, dtype=np.float32):
        name = self.name(prefix)
        self.weights.append(numpy_helper.from_array(np.asarray(array).astype(dtype), name))
        return name

    def node(self, op, inputs, shape, output=None, **attributes):
        output = output or self.name(op.lower())
        self.nodes.append(helper.make_node(op, inputs, [output], name=output, **attributes))
        self.shape[output] = shape
        return output

    def conv(self, x, cout, kernel=3, dilation=1):
        cin, side = self.shape[x]
        scale = np.sqrt(2.0 / (cin * kernel * kernel))
        w = self.weight(self.random.normal(0, scale, (cout, cin, kernel, kernel)), "w")
        b = self.weight(np.zeros(cout), "b")
        pad = dilation * (kernel // 2)
        return self.node("Conv", [x, w, b], (cout, side), kernel_shape=[kernel, kernel],
                         dilations=[dilation, dilation], pads=[pad, pad, pad, pad])

    def rebnconv(self, x, cout, dilation=1):
        # Convolution (batch normalisation folded into it), then ReLU.
        conv = self.conv(x, cout, 3, dilation)
        return self.node("Relu", [conv], self.shape[conv])

    def pool(self, x):
        channels, side = self.shape[x]
        return self.node("MaxPool", [x], (channels, -(-side // 2)), kernel_shape=[2, 2], strides=[2, 2],
                         ceil_mode=1)

    def upsample_like(self, x, like):
        channels, _ = self.shape[x]
        _, side = self.shape[like]
        roi = self.weight(np.zeros(0), "roi")
        scales = self.weight(np.zeros(0), "scales")
        sizes = self.weight([1, channels, side, side], "sizes", np.int64)
        return self.node("Resize", [x, roi, scales, sizes], (channels, side), mode="linear",
                         coordinate_transformation_mode="pytorch_half_pixel")

    def add(self, a, b):
        return self.node("Add", [a, b], self.shape[a])

    def concat(self, a, b):
        return self.node("Concat", [a, b], (self.shape[a][0] + self.shape[b][0], self.shape[a][1]), axis=1)

    def sigmoid(self, x, output):
        return self.node("Sigmoid", [x], self.shape[x], output)


def rsu(g, x, height, mid, cout):
    """A residual U-block of the given height (RSU-7 ... RSU-4)."""
    hxin = g.rebnconv(x, cout)
    downs = [g.rebnconv(hxin, mid)]
    for _ in range(height - 2):
        downs.append(g.rebnconv(g.pool(downs[-1]), mid))
    d = g.rebnconv(g.concat(g.rebnconv(downs[-1], mid, dilation=2), downs[-1]), mid)
    for level in range(height - 2, 0, -1):
        d = g.upsample_like(d, downs[level - 1])
        d = g.rebnconv(g.concat(d, downs[level - 1]), mid if level > 1 else cout)
    return g.add(d, hxin)


def rsu4f(g, x, mid, cout):
    """The dilated residual block without pooling."""
    hxin = g.rebnconv(x, cout)
    h1 = g.rebnconv(hxin, mid)
    h2 = g.rebnconv(h1, mid, 2)
    h3 = g.rebnconv(h2, mid, 4)
    h4 = g.rebnconv(h3, mid, 8)
    d3 = g.rebnconv(g.concat(h4, h3), mid, 4)
    d2 = g.rebnconv(g.concat(d3, h2), mid, 2)
    d1 = g.rebnconv(g.concat(d2, h1), cout)
    return g.add(d1, hxin)


def u2netp():
    g = Graph(seed=320)
    hx1 = rsu(g, "input", 7, 16, 64)
    hx2 = rsu(g, g.pool(hx1), 6, 16, 64)
    hx3 = rsu(g, g.pool(hx2), 5, 16, 64)
    hx4 = rsu(g, g.pool(hx3), 4, 16, 64)
    hx5 = rsu4f(g, g.pool(hx4), 16, 64)
    hx6 = rsu4f(g, g.pool(hx5), 16, 64)
    hx5d = rsu4f(g, g.concat(g.upsample_like(hx6, hx5), hx5), 16, 64)
    hx4d = rsu(g, g.concat(g.upsample_like(hx5d, hx4), hx4), 4, 16, 64)
    hx3d = rsu(g, g.concat(g.upsample_like(hx4d, hx3), hx3), 5, 16, 64)
    hx2d = rsu(g, g.concat(g.upsample_like(hx3d, hx2), hx2), 6, 16, 64)
    hx1d = rsu(g, g.concat(g.upsample_like(hx2d, hx1), hx1), 7, 16, 64)
    sides = [g.conv(hx1d, 1)]
    for level in (hx2d, hx3d, hx4d, hx5d, hx6):
        sides.append(g.upsample_like(g.conv(level, 1), sides[0]))
    fused = sides[0]
    for side in sides[1:]:
        fused = g.concat(fused, side)
    outputs = [g.sigmoid(g.conv(fused, 1, kernel=1), "d0")]
    for index, side in enumerate(sides, start=1):
        outputs.append(g.sigmoid(side, f"d{index}"))
    return g, outputs


def tiny():
    g = Graph(seed=1)
    # Normalised channels are about 2.4 on white and -1.5 on near black; the
    # sigmoid turns their mean below 0.22 (mid grey) into foreground.
    steepness = 8.0
    w = g.weight(np.full((1, 3, 1, 1), -steepness / 3.0), "w")
    b = g.weight(np.array([steepness * 0.22]), "b")
    logits = g.node("Conv", ["input", w, b], (1, SIDE), kernel_shape=[1, 1])
    inverse = g.node("Neg", [logits], (1, SIDE))
    return g, [g.sigmoid(logits, "d0"), g.sigmoid(inverse, "d1")]


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("tiny", "u2netp"):
        sys.exit("usage: make_segmentation_model.py tiny|u2netp OUT.onnx")
    g, outputs = tiny() if sys.argv[1] == "tiny" else u2netp()
    graph = helper.make_graph(
        g.nodes, "segmentation",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, SIDE, SIDE])],
        [helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, 1, SIDE, SIDE]) for name in outputs],
        g.weights)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)], producer_name="lumora")
    model.ir_version = 6
    onnx.checker.check_model(model)
    onnx.save(model, sys.argv[2])
    parameters = sum(int(np.prod(w.dims)) for w in g.weights if w.data_type == TensorProto.FLOAT)
    print(f"{sys.argv[2]}: {parameters} parameters")


if __name__ == "__main__":
    main()
