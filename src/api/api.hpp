// The file-sharing API: the JSON operations on the data directory and on
// the host's addresses.
#pragma once

namespace vandrel::http {
class Context;
}  // namespace vandrel::http

namespace vandrel::api {

// GET /api/getPageListFile?pageIndex=&pageSize=&key= : one page of the data
// directory, searched by name and newest first, with the searched total.
void GetPageListFile(http::Context& c);

// POST /api/uploadFile : saves the form's first "file" part in the data
// directory. Only looks at the head and hands the body to a sink that the
// engine feeds on worker threads: no RouteOptions::mayBlock needed.
void UploadFile(http::Context& c);

// DELETE /api/deleteFile?fileName= : removes one entry of the data directory
// and waits for the disk: register with RouteOptions{.mayBlock = true}.
void DeleteFile(http::Context& c);

// The answer of an API route when the server is out of threads or memory:
// 503 with a message envelope (RouteOptions::unavailable).
void AnswerUnavailable(http::Context& c);

// GET /api/getLocalUrls : the URLs under which other devices reach us.
void GetLocalUrls(http::Context& c);

}  // namespace vandrel::api
