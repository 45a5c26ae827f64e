// The library's resources, read by the component layer at registration and by
// regserver /info straight from the library file (section ".comres").

#include "zorbin/ZorbinServer.h"

// The text repeats identifiers that the code holds as constants, and both sides must change
// together: the library's uuid is Zorbin::libraryId, the coclass's is Zorbin::classId, and the two
// interfaces' are those of IZorbin and ZorbinEvents. Member numbers match the dispid constants in
// the same way; 0x68030002 stands twice because reading and assigning ToolTipText share one
// identifier and differ in the kind of call. The toolboxbitmap entry names the BITMAP resource by
// its number, 30000. The used attribute keeps the array in the object file even where no code
// refers to it.
__attribute__((section(".comres"), used)) const char ZorbinServer::resources[] = R"(
@resource TYPELIB 1
[library]
name=Zorbin
uuid={F3090862-1CF3-4DF2-9A33-B142D9D409D4}
version=3.0
lcid=0
flags=control
importlib=stdole

[interface _Zorbin]
uuid={8ACF2B2A-00B0-4DED-AAF7-48FAD7023A03}
flags=dual hidden nonextensible
member=0x60030004 method Show() As Variant
member=0x60030005 method Hide()
member=0x68030002 propget ToolTipText() As String
member=0x68030002 proplet ToolTipText(ByRef stData As String)
member=0x68030001 propget EstAffiche() As Boolean
member=0x68030000 propget Picture() As Picture
description=Renvoie ou définit un graphisme à afficher dans un contrôle.
member=0x68030000 propset Picture(ByVal New_Picture As Picture)
description=Renvoie ou définit un graphisme à afficher dans un contrôle.

[dispinterface __Zorbin]
uuid={161B7B72-EE3C-4768-A666-21740B3CFDF0}
flags=hidden nonextensible
member=1 method Click()
member=2 method DblClick()
member=3 method MouseUp(ByRef Button As vbButton)
member=4 method MouseDown(ByRef Button As vbButton)

[coclass Zorbin]
uuid={614A4CD6-2246-4E81-9547-50523EF4A124}
flags=control
interface=_Zorbin
source=__Zorbin
progid=Zorbin.Zorbin
threadingmodel=Apartment
miscstatus=0x20591
toolboxbitmap=30000

[enum vbButton]
uuid={F5F886E9-5E30-41CF-9E81-9192607D58BA}
size=4
value=vbLeft 0
value=vbMiddle 1
value=vbRight 2

@resource BITMAP 30000 base64
Qk0GAwAAAAAAADYAAAAoAAAAEAAAAA8AAAABABgAAAAAANACAAATCwAAEwsAAAAAAAAAAAAAADCA
ADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCA
ADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCA
ADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCAADCA
ADCAADCAADCAADCAADCAADCAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDA
wMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAICAgICAgICAgICAgICAgICAgICAgwMDA
wMDAwMDAwMDAwMDAwMDAwMDAAAAAAAAAICAgINDwINDwINDwINDwINDwICAgwMDAwMDAwMDAwMDA
wMDAwMDAAAAAAAAAwMDAICAgINDwINDwINDwINDwINDwICAgwMDAwMDAwMDAwMDAwMDAAAAAAAAA
wMDAwMDAICAgINDwINDwINDwINDwINDwICAgwMDAwMDAwMDAwMDAAAAAAAAAwMDAwMDAwMDAICAg
INDwINDwINDwINDwINDwICAgwMDAwMDAwMDAAAAAAAAAwMDAwMDAwMDAwMDAICAgINDwINDwINDw
INDwINDwICAgwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAICAgINDwINDwINDwINDwINDwICAg
wMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAICAgICAgICAgICAgICAgICAgICAgwMDAwMDAwMDA
wMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDA
wMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDA

@resource VERSION 1
FILEVERSION=1.0.0.2
PRODUCTVERSION=1.0.0.2
FILETYPE=DLL
FILEOS=WINDOWS32
TRANSLATION=0x040C 1200
[040C04B0]
FileVersion=1.00.0002
ProductVersion=1.00.0002
ProductName=zorbin
InternalName=zorbin
OriginalFilename=libzorbin.so
OLESelfRegister=
@end
)";

// Taken here because the header declares the array without a bound, so its size is known only
// after the definition above. The count includes the literal's closing null. Being a compile-time
// constant, it is ready before any static object is constructed.
const size_t ZorbinServer::resourcesSize = sizeof(ZorbinServer::resources);
