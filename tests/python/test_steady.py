"""Brimtone Steady's last partial block, through brimtone.process: every
complete 512-frame block is Brimtone's at 512-frame blocks, and the last
partial block is Brimtone's render of the input padded with zeros to a
whole block (Brimtone Steady cannot tell the input's end from the silence
that brings its latency out)."""

from __future__ import annotations

import numpy as np
import pytest

import brimtone
from conftest import assert_same_bits


@pytest.mark.parametrize("block", [1, 64, 512, 1000])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_last_partial_block_is_brimtone_padded_with_zeros(dtype, block):
    whole, frames = 4 * 512, 4 * 512 + 300
    t = np.arange(frames)
    # Quiet, then the partial block's last 60 frames louder than anything before.
    level = np.where(t >= frames - 60, 0.9, 0.2)
    audio = np.stack([level * np.sin(t * 0.05), level * np.sin(t * 0.07)]).astype(dtype)
    padded = np.concatenate([audio, np.zeros((2, 512 - 300), dtype)], axis=1)
    plain = brimtone.process(audio, 48000, 0.6, block_size=512)
    of_padded = brimtone.process(padded, 48000, 0.6, block_size=512)[:, :frames]
    steady = brimtone.process(audio, 48000, 0.6, steady=True, block_size=block)
    assert_same_bits(steady, of_padded)
    assert_same_bits(steady[:, :whole], plain[:, :whole])
    assert not np.array_equal(steady[:, whole:], plain[:, whole:])
