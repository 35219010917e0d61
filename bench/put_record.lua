-- Record writes to the URL's storage path: three tags (RECORD_ID among them) and one
-- block of four keys, a new record id per request, over kept-alive connections.
-- BENCH_RECORD_PREFIX (rec) starts every id, so clients writing one storage at once keep apart.
dofile(os.getenv("BENCH_DIR") .. "/report.lua")

local prefix = os.getenv("BENCH_RECORD_PREFIX") or "rec"

local threads = 0
function setup(thread)
  thread:set("tid", threads)
  threads = threads + 1
end

local n = 0
local headers = { ["Connection"] = "keep-alive", ["Content-Type"] = "application/json" }
local body_format = '{"meta":{"tags":{"RECORD_ID":["%s"],"nfType":["UDM"],"plmnId":["00101"]}},' ..
  '"blocks":[{"apn":"internet","imsi":"001010000000001","msisdn":"491510000000001","state":"active"}]}'

function request()
  n = n + 1
  local id = string.format("%s-%d-%d", prefix, tid, n)
  return wrk.format("PUT", wrk.path .. "/records/" .. id, headers, string.format(body_format, id))
end
