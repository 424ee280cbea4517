// An edit of the Win32 view: single-line, password (ES_PASSWORD) or the read-only multi-line
// status log. EM_LIMITTEXT stops typing at the limit; a paste that would pass it is refused whole
// instead of being cut, so the user never sends a shortened value unawares. The status log leaves
// Enter, Esc and Tab to the dialog's manager. Owned by its page.
#pragma once

#include <cstddef>

#include "EditControl.h"
#include "Win32Control.h"

namespace corvisan {

class Win32Edit : public Win32Control<EditControl> {
public:
    explicit Win32Edit(HWND window);
    ~Win32Edit() override;
    Win32Edit(const Win32Edit&) = delete;
    Win32Edit& operator=(const Win32Edit&) = delete;

    // The status log shows its last line after each replacement; the logic never reads it back.
    void SetText(const std::wstring& text) override;
    void SetLimitText(std::size_t maxCharacters) override;

private:
    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR self);
    // Whether the clipboard's text, pasted over the selection, keeps the edit within its limit.
    bool PasteFits() const;

    std::size_t m_limit = 0;
    // Until the window goes, which takes the subclass with it.
    bool m_subclassed = false;
};

}  // namespace corvisan
