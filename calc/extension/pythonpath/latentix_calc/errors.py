"""The one error type the job shows to the user.

Anything raised as InputError is a problem with the user's data or settings; its message is shown
as it is (it names the cell, the column or the setting). Every other exception is a fault of ours
and is shown with its type, never allowed to reach Calc.
"""


class InputError(Exception):
    pass
