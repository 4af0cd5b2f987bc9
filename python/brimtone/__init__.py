"""Brimtone for Python: numpy arrays in and out.

Brimtone rides each block's gain towards full scale, hard-limits it to
+-1.0 and mixes it with the input under its one parameter, Dry/Wet.
Brimtone Steady renders the same effect in fixed blocks of 512 frames, so
that it sounds the same whatever the chunks it is given.

Audio is a numpy array shaped ``(channels, frames)`` (one or two channels)
or ``(frames,)`` for mono; ``float32`` is processed in 32-bit and
``float64`` in 64-bit precision. Every render equals, bit for bit,
``plughost render`` of the same samples through any of Brimtone's plug-in
formats.

>>> import numpy as np, brimtone
>>> audio = np.zeros((2, 48000), dtype=np.float32)
>>> out = brimtone.process(audio, 48000, dry_wet=0.7)

``brimtone.Brimtone`` keeps its sound from one chunk to the next,
``brimtone.load_plugin`` hosts any VST 2.4, VST3, CLAP or LV2 plug-in, and
``python3 -m brimtone batch`` processes files, on this machine or on a Dask
cluster.

The processing calls release the interpreter's lock, so threads run them
side by side; an instance used by two threads at once raises RuntimeError
instead of mixing their audio.
"""

from __future__ import annotations

import numbers
import os
from collections.abc import Iterator, MutableMapping
from typing import NamedTuple

import numpy as np

from brimtone._brimtone import PluginError, Session, STATE_SIZE

__all__ = ["process", "Brimtone", "GainReading", "load_plugin", "Plugin", "Parameters", "PluginError", "STATE_SIZE"]
__version__ = "1.0.0"

DRY_WET = "Dry/Wet"


# One rule for every argument: a number is an int or a float (numpy's
# included), never a string or a bool; a flag is a bool. The wrong type
# raises TypeError and a number out of range ValueError, each saying the
# range the argument takes.

MAX_SAMPLE_RATE = 16_000_000
_SAMPLE_RATE_RANGE = f"above 0 and at most {MAX_SAMPLE_RATE} frames per second (such as 48000)"


def _kind(value) -> str:
    return f"{value!r} (a {type(value).__name__})"


def _is_bool(value) -> bool:
    return isinstance(value, (bool, np.bool_))


def _real(name: str, value, taken: str) -> float:
    if _is_bool(value) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number {taken}, not {_kind(value)}")
    return float(value)


def _dry_wet_value(value, name: str = "dry_wet") -> float:
    number = _real(name, value, "from 0 to 1")
    if not 0.0 <= number <= 1.0:  # NaN fails too
        raise ValueError(f"{name} must be from 0 to 1, not {value!r}")
    return number


def _sample_rate_value(value) -> float:
    number = _real("sample_rate", value, _SAMPLE_RATE_RANGE)
    if not 0.0 < number <= MAX_SAMPLE_RATE:  # NaN fails too
        raise ValueError(f"sample_rate must be {_SAMPLE_RATE_RANGE}, not {value!r}")
    return number


def _block_size_value(value) -> int:
    if _is_bool(value) or not isinstance(value, numbers.Integral):
        raise TypeError(f"block_size must be a whole number of frames from 1 to 65536, not {_kind(value)}")
    number = int(value)
    if not 1 <= number <= 65536:
        raise ValueError(f"block_size must be from 1 to 65536 frames, not {number}")
    return number


def _flag(name: str, value) -> bool:
    if not _is_bool(value):
        raise TypeError(f"{name} must be True or False, not {_kind(value)}")
    return bool(value)


def _state_bytes(value) -> bytes:
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(f"a state is bytes (as read from .state), not {_kind(value)}")
    return bytes(value)


def process(audio, sample_rate: float, dry_wet: float = 0.5, *, steady: bool = False,
            block_size: int = 512):
    """Process audio through Brimtone (or Brimtone Steady) and return the result.

    audio: numpy array, ``(channels, frames)`` with 1 or 2 channels or
        ``(frames,)``; float32 processes in 32-bit, float64 in 64-bit
        precision. It is only read.
    sample_rate: frames per second, above 0 and at most 16000000.
    dry_wet: 0 passes the audio through, 1 drives every block to full scale.
    steady: Brimtone Steady, which renders in fixed blocks of 512 frames;
        its latency is lined up, so the output lines up with the input.
    block_size: frames per process call, 1 to 65536.

    Returns a new array of the same shape and dtype, equal bit for bit to
    ``plughost render --block N --precision 32|64`` of the same samples.
    Each call starts from the plug-in's starting sound.
    """
    instance = Brimtone(dry_wet, steady=steady, block_size=block_size)
    return instance._session.process(audio, _sample_rate_value(sample_rate), instance.block_size, False)


class GainReading(NamedTuple):
    """The gain Brimtone gave the last block of a chunk, in dB (its meter)."""

    left: float
    right: float
    both: float  # the channel that changes the level more


class Brimtone:
    """A Brimtone instance that keeps its sound from one chunk to the next.

    ``process(chunk, sample_rate)`` renders the chunk in blocks of
    ``block_size`` frames from its first frame, as a host renders the buffers
    it is given, and carries the gains and noise on to the next chunk: chunks
    whose lengths are whole numbers of blocks give the bits of one long
    render at that block size (Brimtone's gain follows each block's loudest
    sample, so a chunk's end is always a block's end). Brimtone Steady
    (``steady=True``) gives the bits of one long render whatever the chunks,
    ``latency`` frames late: a stream keeps the latency in.
    """

    def __init__(self, dry_wet: float = 0.5, *, steady: bool = False, block_size: int = 512):
        self._steady = _flag("steady", steady)
        self._session = Session.core(self._steady)
        self.block_size = block_size
        self.dry_wet = dry_wet

    def __repr__(self) -> str:
        kind = ", steady=True" if self._steady else ""
        return f"Brimtone(dry_wet={self.dry_wet!r}{kind}, block_size={self.block_size})"

    @property
    def steady(self) -> bool:
        """True for Brimtone Steady."""
        return self._steady

    @property
    def block_size(self) -> int:
        """Frames per process call, 1 to 65536 (default 512)."""
        return self._block_size

    @block_size.setter
    def block_size(self, value: int) -> None:
        self._block_size = _block_size_value(value)

    @property
    def dry_wet(self) -> float:
        """Dry/Wet, from 0 to 1; a change acts from the next block."""
        return self._session.get_parameter(0)

    @dry_wet.setter
    def dry_wet(self, value: float) -> None:
        self._session.set_parameter(0, _dry_wet_value(value))

    @property
    def latency(self) -> int:
        """Frames between an input frame and its output: 0, or 512 for Brimtone Steady."""
        return self._session.latency

    @property
    def gain(self) -> GainReading:
        """The meter: the gain the last processed block received, in dB (-96 to +96).

        Per channel, the gain of the block's last frame through the mix
        (target gain times the wet share, plus the dry share); ``both`` is
        the channel that changes the level more. 0 dB before the first
        chunk, after reset() and at Dry/Wet 0; Brimtone Steady's follows the
        block being played out, 512 frames late.
        """
        return GainReading(*self._session.gain_db)

    @property
    def state(self) -> bytes:
        """The saved state: the four bytes of Dry/Wet, as every plug-in format stores it."""
        return self._session.state

    @state.setter
    def state(self, value: bytes) -> None:
        data = _state_bytes(value)
        if len(data) != STATE_SIZE:
            raise ValueError(f"Brimtone's state is {STATE_SIZE} bytes, not {len(data)}")
        self._session.state = data

    def reset(self) -> None:
        """Start over: the next chunk renders as the instance's first did (Dry/Wet stays)."""
        self._session.reset()

    def process(self, chunk, sample_rate: float, reset: bool = False):
        """Render one chunk and return it (same shape and dtype).

        reset=True starts a render of its own from the starting sound, with
        the latency lined up (as ``brimtone.process``); reset=False (the
        default) continues the stream that earlier reset=False calls began.
        Every chunk of a stream has the same channels, sample rate and dtype.
        """
        return self._session.process(chunk, _sample_rate_value(sample_rate), self._block_size,
                                     not _flag("reset", reset))


class Parameters(MutableMapping):
    """A plug-in's parameters by name, with values from 0 to 1."""

    def __init__(self, session: Session):
        self._session = session

    def _index(self, name: str) -> int:
        if not isinstance(name, str):
            raise TypeError(f"a parameter is named by a str, not {_kind(name)}")
        names = self._session.parameter_names()
        try:
            return names.index(name)
        except ValueError:
            known = ", ".join(repr(n) for n in names) or "none"
            raise KeyError(f"no parameter {name!r}; the plug-in has {known}") from None

    def __getitem__(self, name: str) -> float:
        return self._session.get_parameter(self._index(name))

    def __setitem__(self, name: str, value: float) -> None:
        index = self._index(name)
        if self._session.parameter_is_output(index):
            raise ValueError(f"parameter {name!r} is an output: the plug-in writes it (a meter) and a host only "
                             "reads it")
        self._session.set_parameter(index, _dry_wet_value(value, f"parameter {name!r}"))

    def is_output(self, name: str) -> bool:
        """True for a parameter the plug-in writes and a host only reads (a meter, such as Brimtone's "Gain")."""
        return self._session.parameter_is_output(self._index(name))

    def __delitem__(self, name: str) -> None:
        raise TypeError("a plug-in's parameters cannot be removed")

    def __iter__(self) -> Iterator[str]:
        return iter(self._session.parameter_names())

    def __len__(self) -> int:
        return len(self._session.parameter_names())

    def display(self, name: str) -> str:
        """The parameter's value as the plug-in shows it."""
        return self._session.parameter_display(self._index(name))

    def __repr__(self) -> str:
        return "{" + ", ".join(f"{n!r}: {self[n]!r}" for n in self) + "}"


class Plugin:
    """A plug-in of any of four formats, hosted as ``plughost`` hosts it.

    Made by ``load_plugin``.
    """

    def __init__(self, session: Session, location: str):
        self._session = session
        self._location = location
        self._parameters = Parameters(session)

    def __repr__(self) -> str:
        stereo = "" if self.stereo_audio == "direct" else f", stereo audio: {self.stereo_audio}"
        return f"<brimtone.Plugin {self.name!r} ({self.format}{stereo}) from {self._location!r}>"

    @property
    def name(self) -> str:
        """The plug-in's name, as it announces it."""
        return self._session.name

    @property
    def vendor(self) -> str:
        """The plug-in's vendor, as it announces it."""
        return self._session.vendor

    @property
    def format(self) -> str:
        """"VST 2.4", "VST3", "CLAP" or "LV2"."""
        return self._session.format

    @property
    def stereo_audio(self) -> str:
        """How stereo audio goes through the plug-in, as ``plughost info`` says:
        "direct"; "one instance per channel" for a mono plug-in (one input,
        one output), as hosts run one on a stereo track; or "refused (...)"
        for one input and several outputs, where ``process`` of stereo
        audio raises PluginError."""
        return self._session.stereo_audio

    @property
    def parameters(self) -> Parameters:
        """The parameters by name, values from 0 to 1 (a mutable mapping)."""
        return self._parameters

    @property
    def latency(self) -> int:
        """Frames of latency the plug-in reports at the last sample rate it processed (48 kHz before any)."""
        return self._session.latency

    @property
    def state(self) -> bytes:
        """The plug-in's state, as a host stores it in a project; settable."""
        return self._session.state

    @state.setter
    def state(self, value: bytes) -> None:
        self._session.state = _state_bytes(value)

    def reset(self) -> None:
        """The next render starts from the plug-in's starting sound."""
        self._session.reset()

    def process(self, audio, sample_rate: float, *, block_size: int = 512, reset: bool = True):
        """Render audio through the plug-in and return the output.

        audio: numpy array, ``(channels, frames)`` with 1 or 2 channels or
            ``(frames,)``; float32 processes in 32-bit, float64 in 64-bit
            precision (where the plug-in offers it).
        reset=True (the default): a render of its own, from the plug-in's
            starting sound, latency lined up: equal bit for bit to
            ``plughost render --block N`` of the same samples.
            reset=False continues the stream earlier reset=False calls began,
            latency kept in.

        A mono input goes through a mono layout where the plug-in offers one
        and comes back shaped as it came; otherwise it feeds every input and
        the output is ``(channels, frames)``.
        """
        return self._session.process(audio, _sample_rate_value(sample_rate), _block_size_value(block_size),
                                     not _flag("reset", reset))


def _looks_like_uri(location: str) -> bool:
    scheme, colon, _ = location.partition(":")
    return bool(colon) and len(scheme) >= 2 and scheme[0].isalpha() and all(
        c.isalnum() or c in "+-." for c in scheme)


def load_plugin(path, plugin_name: str | None = None) -> Plugin:
    """Load a VST 2.4, VST3, CLAP or LV2 plug-in.

    path: a VST 2.4 library (.so), a VST3 bundle (.vst3), a CLAP module
        (.clap), an LV2 bundle (.lv2) or an LV2 plug-in's URI; "PATH#ID"
        names one plug-in of a module or bundle that holds several.
    plugin_name: that ID (a CLAP id or an LV2 URI) instead of "#ID".

    Raises FileNotFoundError for a path that does not exist and PluginError
    for anything that is not a plug-in this host can load.
    """
    location = os.fspath(path)
    if not isinstance(location, str):
        location = os.fsdecode(location)
    if plugin_name is not None:
        if not isinstance(plugin_name, str):
            raise TypeError(f"plugin_name must be a str (a CLAP id or an LV2 URI), not {_kind(plugin_name)}")
        if "#" in location and not _looks_like_uri(location):
            raise ValueError("name the plug-in either after a '#' in the path or with plugin_name, not both")
        location = f"{location}#{plugin_name}"
    if not _looks_like_uri(location):
        on_disk = location.split("#", 1)[0]
        if not os.path.exists(on_disk):
            raise FileNotFoundError(2, "no plug-in there", on_disk)
    return Plugin(Session.load(location), location)
