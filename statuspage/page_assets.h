#ifndef STATUSPAGE_PAGE_ASSETS_H_
#define STATUSPAGE_PAGE_ASSETS_H_

/// The page, its script and its style (statuspage/assets/), built into the
/// program: the page needs nothing from outside the gateway.

namespace assets {

extern const char* const kPageHtml;
extern const char* const kAppJs;
extern const char* const kAppCss;

}  // namespace assets

#endif  // STATUSPAGE_PAGE_ASSETS_H_
