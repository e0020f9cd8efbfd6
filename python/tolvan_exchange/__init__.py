"""One synchronous trading client over ten crypto venues, a paper account and a replay account.

Everything public comes from the compiled module ``tolvan_exchange._tolvan_exchange``.
"""

from ._tolvan_exchange import *  # noqa: F401,F403
from ._tolvan_exchange import __all__, __version__  # noqa: F401
