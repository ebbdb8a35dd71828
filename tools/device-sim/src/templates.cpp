/*
 * Builds the built-in card layouts on the first call and hands out the same map afterwards. Each
 * page comes from layout, which wraps a layout-specific CSS rule and body in a shared HTML shell
 * whose colours, title and footer are {{...}} placeholders. The text is stored with the
 * placeholders unfilled; Store::replace_live writes these pages into every freshly seeded card,
 * under their /templates/ device paths.
 */
#include "templates.hpp"

namespace sim {

namespace {

// A layout page: the device fills the {{...}} fields from the active profile of the card.
std::string layout(const std::string& name, const std::string& style, const std::string& body) {
  // The name becomes a layout-<name> class on body, and style follows the shared rules, so it can
  // override them, as retro's monospace body font does.
  return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>{{title}}</title>\n<style>\nbody{margin:0;font-family:sans-serif;"
         "background:{{bgColor}};color:{{textColor}}}\nh1{color:{{titleColor}}}\n"
         "footer{background:{{footerBgColor}};color:{{footerTextColor}};padding:12px}\n" +
         style + "\n</style>\n</head>\n<body class=\"layout-" + name + "\">\n" + body +
         "\n<footer>{{footerText}}</footer>\n</body>\n</html>\n";
}

}  // namespace

const std::map<std::string, std::string>& layout_templates() {
  // A function-local static is built exactly once, even if the first calls come from several
  // threads at once, and the returned reference stays valid for the whole run.
  static const std::map<std::string, std::string> templates = {
      {"/templates/standard.html",
       layout("standard", "main{max-width:28rem;margin:auto;padding:24px;text-align:center}",
              "<main>\n<img src=\"{{logoPath}}\" alt=\"\">\n<h1>{{title}}</h1>\n"
              "<p><a href=\"mailto:{{email}}\">{{email}}</a></p>\n"
              "<p><a href=\"tel:{{phone}}\">{{phone}}</a></p>\n<p>{{bodyText}}</p>\n"
              "<img src=\"{{qrCodePath}}\" alt=\"\">\n</main>")},
      {"/templates/menu.html",
       layout("menu", "ul{list-style:none;padding:0}li{padding:8px 0;border-bottom:1px solid}",
              "<header><img src=\"{{logoPath}}\" alt=\"\"><h1>{{title}}</h1></header>\n"
              "<ul>{{bodyText}}</ul>\n<p><a href=\"{{textFilePath}}\">Full list</a></p>")},
      {"/templates/event.html",
       layout("event", ".hero{padding:32px 16px;text-align:center}",
              "<section class=\"hero\">\n<img src=\"{{logoPath}}\" alt=\"\">\n"
              "<h1>{{title}}</h1>\n<p>{{bodyText}}</p>\n"
              "<a href=\"{{qrCodeLink}}\"><img src=\"{{qrCodePath}}\" alt=\"\"></a>\n"
              "</section>")},
      {"/templates/linktree.html",
       layout("linktree", "a.link{display:block;margin:10px auto;max-width:20rem;padding:12px}",
              "<img src=\"{{logoPath}}\" alt=\"\">\n<h1>{{title}}</h1>\n"
              "<a class=\"link\" href=\"{{logoLink}}\">{{bodyText}}</a>\n"
              "<a class=\"link\" href=\"{{qrCodeLink}}\">{{email}}</a>")},
      {"/templates/retro.html",
       layout("retro", "body{font-family:monospace}pre{padding:16px;white-space:pre-wrap}",
              "<pre>\n&gt; {{title}}\n&gt; {{email}}\n&gt; {{phone}}\n\n{{bodyText}}\n"
              "</pre>")},
  };
  return templates;
}

}  // namespace sim
