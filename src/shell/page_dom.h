// The shared DOM helpers of the page scripts (page_dom.js): clipping, text
// and class of elements, selector matches, visibility and the documents of
// a page. Helper scripts take the object as their first argument.
//
// Built once; safe on any thread.
#pragma once

#include <string>

namespace lumora::shell {

// A script expression giving the shared DOM helpers object.
const std::string& page_dom_object();

}  // namespace lumora::shell
