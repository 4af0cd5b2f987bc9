-- Small helpers shared by the Ardour scripts: checks that stop the script
-- with a readable message, file access, base64, and the engine set-up.

local check = {}

local function show(value)
    if type(value) == "number" then return string.format("%.17g", value) end
    if type(value) == "string" then
        if value:find("[^%g ]") then return "bytes " .. value:gsub(".", function(c)
            return string.format("%02X ", c:byte()) end) end
        return '"' .. value .. '"'
    end
    return tostring(value)
end

function check.that(condition, what)
    if not condition then
        io.stderr:write("FAILED: " .. what .. "\n")
        os.exit(1)
    end
    print("ok: " .. what)
end

-- Exit status 3: the result says nothing about the plug-in, because Ardour
-- did not run it the way the comparison assumes; the caller may export again.
check.kIrregular = 3

function check.irregular(what)
    io.stderr:write("IRREGULAR: " .. what .. "\n")
    os.exit(check.kIrregular)
end

function check.equal(actual, expected, what)
    if actual ~= expected then
        io.stderr:write(string.format("FAILED: %s: got %s, expected %s\n", what, show(actual), show(expected)))
        os.exit(1)
    end
    print(string.format("ok: %s = %s", what, show(actual)))
end

-- The "None (Dummy)" backend: no sound card, the engine runs on a timer.
-- Its default "Silence" device feeds zeros to every input.
function check.startEngine()
    local backend = AudioEngine:set_backend("None (Dummy)", "", "")
    check.that(backend ~= nil, 'select the "None (Dummy)" audio backend')
    backend:set_device_name("Silence")
    return backend
end

-- Closes the session. Every Lua reference into it must be dropped first:
-- a track or plug-in object that Lua still holds is destroyed whenever the
-- garbage collector gets to it, and if that happens after the session has
-- gone, Ardour crashes or hangs while unregistering its ports.
function check.closeSession()
    collectgarbage("collect")
    collectgarbage("collect")
    close_session()
end

-- Parameter 0 of a plug-in processor, as the plug-in reports it.
function check.param(proc)
    local value = ARDOUR.LuaAPI.get_processor_param(proc, 0, true)
    return value
end

function check.readFile(path)
    local f = assert(io.open(path, "rb"))
    local content = f:read("a")
    f:close()
    return content
end

function check.writeFile(path, content)
    local f = assert(io.open(path, "wb"))
    f:write(content)
    f:close()
end

function check.escapePattern(text)
    return (text:gsub("[%^%$%(%)%%%.%[%]%*%+%-%?]", "%%%0"))
end

local kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

function check.base64Encode(bytes)
    local out = {}
    for i = 1, #bytes, 3 do
        local a, b, c = bytes:byte(i, i + 2)
        local n = (a << 16) | ((b or 0) << 8) | (c or 0)
        local quad = {}
        for k = 1, 4 do
            local index = (n >> (6 * (4 - k))) & 63
            quad[k] = kAlphabet:sub(index + 1, index + 1)
        end
        if not b then quad[3] = "=" end
        if not c then quad[4] = "=" end
        out[#out + 1] = table.concat(quad)
    end
    return table.concat(out)
end

function check.base64Decode(text)
    text = text:gsub("%s", "")
    local out = {}
    for i = 1, #text, 4 do
        local n, pad = 0, 0
        for k = 0, 3 do
            local c = text:sub(i + k, i + k)
            local index = kAlphabet:find(c, 1, true)
            if c == "=" or c == "" then
                pad = pad + 1
                index = 1
            elseif not index then
                error("not base64: " .. text)
            end
            n = (n << 6) | (index - 1)
        end
        local triple = string.char((n >> 16) & 255, (n >> 8) & 255, n & 255)
        out[#out + 1] = triple:sub(1, 3 - pad)
    end
    return table.concat(out)
end

return check
