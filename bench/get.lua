-- A GET of the URL's path over kept-alive connections: the installed Pistache closes
-- the connection after every reply to an HTTP/1.1 request without this header.
dofile(os.getenv("BENCH_DIR") .. "/report.lua")

wrk.method = "GET"
wrk.headers["Connection"] = "keep-alive"
