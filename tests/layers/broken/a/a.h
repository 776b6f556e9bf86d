// A header of plain_a.
#pragma once
