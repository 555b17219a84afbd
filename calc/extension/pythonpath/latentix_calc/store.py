"""Model documents kept inside the spreadsheet document.

Each fitted model's JSON document is a user-defined document property named
"Latentix model: <result sheet name>", so it travels with the file (saved in meta.xml of an
.ods) and Predict finds it after the document is reopened.
"""

from com.sun.star.beans.PropertyAttribute import REMOVABLE

PREFIX = "Latentix model: "


def _props(doc):
    return doc.DocumentProperties.UserDefinedProperties


def names(doc):
    """The stored models' names, in the order the property set lists them."""
    info = _props(doc).getPropertySetInfo()
    return [p.Name[len(PREFIX):] for p in info.getProperties() if p.Name.startswith(PREFIX)]


def save(doc, name, document):
    props = _props(doc)
    key = PREFIX + name
    if props.getPropertySetInfo().hasPropertyByName(key):
        props.setPropertyValue(key, document)
    else:
        props.addProperty(key, REMOVABLE, document)


def remove(doc, name):
    props = _props(doc)
    key = PREFIX + name
    if props.getPropertySetInfo().hasPropertyByName(key):
        props.removeProperty(key)


def load(doc, name):
    props = _props(doc)
    key = PREFIX + name
    if not props.getPropertySetInfo().hasPropertyByName(key):
        return None
    return props.getPropertyValue(key)
