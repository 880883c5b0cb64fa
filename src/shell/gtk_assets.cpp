// The embedded pages, served under the app's own scheme.
#include "shell/gtk_private.h"
#include "url/url.h"

namespace tavo::shell {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto parsed = url::parse(webkit_uri_scheme_request_get_uri(request));
  const Asset* found = nullptr;
  if (parsed && parsed->host == "localhost" && path)
    for (const auto& asset : app->config().assets)
      if (asset.path == path) found = &asset;
  if (!found) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // Stored compressed, served plain.
  GBytes* bytes = g_bytes_new_static(found->gzip.data(), found->gzip.size());
  GPtr<GInputStream> raw(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<GZlibDecompressor> inflate(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
  GPtr<GInputStream> plain(g_converter_input_stream_new(raw.get(), G_CONVERTER(inflate.get())));
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(plain.get(), -1));
  webkit_uri_scheme_response_set_content_type(response.get(), found->content_type.c_str());
  // The engine opens the connections the first page is about to need while
  // it parses and lays the page out; the page asks only once it runs. Later
  // pages of the run may lead elsewhere.
  if (found->content_type.starts_with("text/html") && !app->m_early_hint_given &&
      !app->config().early_addresses.empty()) {
    app->m_early_hint_given = true;
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& address : app->config().early_addresses)
      if (const std::string origin = origin_of(address); !origin.empty())
        soup_message_headers_append(headers, "Link", ("<" + origin + ">; rel=preconnect").c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace tavo::shell
