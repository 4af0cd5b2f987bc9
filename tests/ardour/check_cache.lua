-- What Ardour's own scanner recorded about Brimtone in its cache file.
--
--   ardour7-lua check_cache.lua CACHE_FILE PLUGIN_PATH
-- Exits non-zero on the first failed check.

local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local check = dofile(here .. "check.lua")
local format = dofile(here .. "plugin_format.lua")

local cacheFile, pluginPath = arg[1], arg[2]
assert(cacheFile and pluginPath, "usage: check_cache.lua CACHE_FILE PLUGIN_PATH")

local xml = check.readFile(cacheFile)

local function attributes(element)
    local values = {}
    for name, value in element:gmatch('([%w_]+)="([^"]*)"') do values[name] = value end
    return values
end

local cache = format.cache
check.that(cache ~= nil, "Ardour keeps a scanner cache for " .. format.label .. " plug-ins")

local caches = {}
for element in xml:gmatch("<" .. cache.record .. "%s[^>]*>") do caches[#caches + 1] = attributes(element) end
check.equal(#caches, 1, "cache records in " .. cacheFile)
check.equal(caches[1][cache.pathAttribute], pluginPath, "cached " .. cache.pathAttribute)

local infos = {}
for element in xml:gmatch("<" .. cache.info .. "%s[^>]*>") do infos[#infos + 1] = attributes(element) end
check.equal(#infos, 1, "plug-ins found in the module")

for _, field in ipairs(cache.fields) do
    check.equal(infos[1][field[1]], field[2], "cached " .. field[1])
end

print("scanner cache: all checks passed")
