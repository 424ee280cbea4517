// A log line that would repeat unchanged while the service waits for the same thing. The first
// occurrence of a run is written; later ones are only counted; when the wait ends the caller
// writes the line once more with the count of occurrences that were not written. Owned by the
// object that waits and used on its thread only.
#pragma once

class RepeatedLine {
public:
    // One occurrence; true when it begins a run (the caller writes the line then).
    bool occur() { return m_count++ == 0; }
    // For a summary line while the run goes on: the number of occurrences not written since the
    // run began or since the last summary; later ones are counted afresh and still not written.
    int summarize() {
        if (m_count <= 1) return 0;
        const int suppressed = m_count - 1;
        m_count = 1;
        return suppressed;
    }
    // Ends the run: the number of occurrences that were not written (0 when there is nothing to
    // add), and the next occurrence begins a new run.
    int end() {
        const int suppressed = summarize();
        m_count = 0;
        return suppressed;
    }
    bool running() const { return m_count != 0; }

private:
    int m_count = 0;
};
