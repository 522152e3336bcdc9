# The native engine behind binora, built from the same C++ core as Binora. Its functions take
# and return NumPy arrays and dicts of them; binora's own code is their only caller.
from typing import Any

def __getattr__(name: str) -> Any: ...
