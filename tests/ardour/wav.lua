-- Reading and writing floating-point WAV files, for the Ardour scripts.
--
-- Only what the Ardour checks need: IEEE float samples of 32 or 64 bits
-- (format tag 3, or the extensible format with the float sub-format), any
-- channel count. Chunks other than "fmt " and "data" (fact, PEAK, bext ...)
-- are skipped.

local wav = {}

local kFormatFloat = 3
local kFormatExtensible = 0xFFFE

-- Returns channels (a list of sample lists, 1-based) and the sample rate.
function wav.read(path)
    local f = assert(io.open(path, "rb"))
    local bytes = f:read("a")
    f:close()
    if bytes:sub(1, 4) ~= "RIFF" or bytes:sub(9, 12) ~= "WAVE" then
        error(path .. ": not a RIFF/WAVE file")
    end
    local pos, format, rate, channelCount, bits, dataPos, dataSize = 13
    while pos + 8 <= #bytes + 1 do
        local id, size = bytes:sub(pos, pos + 3), string.unpack("<I4", bytes, pos + 4)
        if id == "fmt " then
            format, channelCount, rate = string.unpack("<I2I2I4", bytes, pos + 8)
            bits = string.unpack("<I2", bytes, pos + 22)
            if format == kFormatExtensible then
                format = string.unpack("<I2", bytes, pos + 32)
            end
        elseif id == "data" then
            dataPos, dataSize = pos + 8, math.min(size, #bytes - pos - 7)
        end
        pos = pos + 8 + size + (size % 2)
    end
    if format ~= kFormatFloat or (bits ~= 32 and bits ~= 64) then
        error(string.format("%s: not 32- or 64-bit float (format %s, %s bits)", path, format, bits))
    end
    if not dataPos then error(path .. ": no data chunk") end
    local width, code = bits // 8, bits == 32 and "<f" or "<d"
    local frames = dataSize // (width * channelCount)
    local channels = {}
    for c = 1, channelCount do channels[c] = {} end
    local p = dataPos
    for i = 1, frames do
        for c = 1, channelCount do
            channels[c][i] = string.unpack(code, bytes, p)
            p = p + width
        end
    end
    return channels, rate
end

local function header(channelCount, frames, rate, width)
    local dataSize = frames * channelCount * width
    return "RIFF" .. string.pack("<I4", 4 + 24 + 12 + 8 + dataSize) .. "WAVE"
        .. "fmt " .. string.pack("<I4I2I2I4I4I2I2", 16, kFormatFloat, channelCount, rate,
                                 rate * channelCount * width, channelCount * width, width * 8)
        .. "fact" .. string.pack("<I4I4", 4, frames)
        .. "data" .. string.pack("<I4", dataSize)
end

-- Writes channels (lists of equal length) as a float WAV file of 32 bits
-- (the default; every value is rounded to single precision) or 64 bits,
-- after `lead` frames of silence (none by default).
function wav.write(path, channels, rate, bits, lead)
    bits = bits or 32
    lead = lead or 0
    local width, code = bits // 8, bits == 32 and "<f" or "<d"
    local channelCount, frames = #channels, #channels[1]
    local parts = { header(channelCount, lead + frames, rate, width), string.rep("\0", lead * channelCount * width) }
    local frame = {}
    for i = 1, frames do
        for c = 1, channelCount do frame[c] = string.pack(code, channels[c][i]) end
        parts[#parts + 1] = table.concat(frame)
    end
    local f = assert(io.open(path, "wb"))
    f:write(table.concat(parts))
    f:close()
end

-- Writes `frames` frames of silence (+0.0) as a 32-bit float WAV file.
function wav.writeSilence(path, channelCount, frames, rate)
    local f = assert(io.open(path, "wb"))
    f:write(header(channelCount, frames, rate, 4))
    local chunk = string.rep("\0", 65536 * channelCount * 4)
    local left = frames
    while left > 0 do
        local n = math.min(left, 65536)
        f:write(n == 65536 and chunk or string.rep("\0", n * channelCount * 4))
        left = left - n
    end
    f:close()
end

-- The raw sample bytes of a float WAV file (interleaved, little-endian),
-- with its channel count and sample width: { data, channels, bits }.
function wav.dataOf(path)
    local f = assert(io.open(path, "rb"))
    local bytes = f:read("a")
    f:close()
    if bytes:sub(1, 4) ~= "RIFF" or bytes:sub(9, 12) ~= "WAVE" then
        error(path .. ": not a RIFF/WAVE file")
    end
    local pos, result = 13, {}
    while pos + 8 <= #bytes + 1 do
        local id, size = bytes:sub(pos, pos + 3), string.unpack("<I4", bytes, pos + 4)
        if id == "fmt " then
            local format
            format, result.channels = string.unpack("<I2I2", bytes, pos + 8)
            result.bits = string.unpack("<I2", bytes, pos + 22)
            if format == kFormatExtensible then format = string.unpack("<I2", bytes, pos + 32) end
            if format ~= kFormatFloat then error(path .. ": not a float WAV file") end
        elseif id == "data" then
            result.data = bytes:sub(pos + 8, pos + 7 + math.min(size, #bytes - pos - 7))
        end
        pos = pos + 8 + size + (size % 2)
    end
    if not result.data or not result.channels then error(path .. ": no format or data chunk") end
    return result
end

-- The 32 bits of a sample as stored, to compare values bit for bit.
function wav.bits(x)
    return string.unpack("<I4", string.pack("<f", x))
end

-- x rounded to single precision (to nearest, ties to even).
function wav.toFloat(x)
    return string.unpack("<f", string.pack("<f", x))
end

return wav
