#include "routes.h"

#include <cstring>

#include "json_api.h"
#include "sbi_api.h"
#include "web_assets.h"

namespace livescan::service {

namespace {

HttpResponse PageFile(const HttpRequest& request) {
    const std::string path = request.path == "/" ? "/index.html" : request.path;
    for (const WebAsset* asset = kWebAssets; asset->path != nullptr; ++asset) {
        if (path != asset->path) continue;
        HttpResponse response;
        response.contentType = asset->mediaType;
        response.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
        // The page may be framed by no one (a page that framed it could
        // trick the person into pressing its buttons) and loads nothing
        // from elsewhere.
        response.headers.emplace_back("Content-Security-Policy",
                                      "default-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
                                      "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
        response.headers.emplace_back("X-Frame-Options", "DENY");
        response.headers.emplace_back("Referrer-Policy", "no-referrer");
        response.headers.emplace_back("Cache-Control", "no-cache");
        return response;
    }
    return ErrorResponse(404, "not_found", "no such file");
}

}  // namespace

Handler MakeRoutes(ServiceContext& context) {
    return [&context](const HttpRequest& request) -> HttpResponse {
        if (IsSbiMethod(request.method)) return HandleSbi(context, request);
        if (request.path.rfind("/api/", 0) == 0) return HandleJsonApi(context, request);
        if (request.method == "GET" || request.method == "HEAD") return PageFile(request);
        if (request.method == "OPTIONS") {
            // An OPTIONS that is not a preflight: say what is answered.
            HttpResponse response;
            response.status = 204;
            response.headers.emplace_back("Allow",
                                          "GET, POST, OPTIONS, MOSIPDISC, MOSIPDINFO, CAPTURE, RCAPTURE, STREAM");
            return response;
        }
        HttpResponse response = ErrorResponse(405, "method", request.method.substr(0, 16) + " is not answered here");
        response.headers.emplace_back("Allow", "GET");
        return response;
    };
}

}  // namespace livescan::service
