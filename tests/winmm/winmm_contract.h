// The winmm contract as a table, run on whichever MIDI system serves the
// calls once its test clients are there (see winmm_contract.cpp).
#pragma once

#include <windows.h>
#include <mmsystem.h>

namespace contract {

// Runs the rows in order and stops at the first wrong code or state,
// reporting it as the test's failure.
void ExpectEveryCallGivesTheDocumentedCodeAndState();

// An input callback that records what it gets, for opens outside the table.
void CALLBACK RecordInput(HMIDIIN input, UINT kind, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

}  // namespace contract
