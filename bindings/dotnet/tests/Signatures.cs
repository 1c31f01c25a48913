// SPDX-License-Identifier: BSD-2-Clause
// Prints every P/Invoke declaration of Quorbel.Native as the runtime sees it, one a line:
//   ENTRY_POINT|CALLING_CONVENTION|CHAR_SET|RETURN|PARAMETER,PARAMETER...
// a parameter as its type's full name, "&" for a by-reference one, " out" when it is out only.
// tests/ecosystem/binding_signatures_test.py compares them with the export table.
using System;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;

static class Signatures
{
    static string Parameter(ParameterInfo p)
    {
        string text = p.ParameterType.FullName;
        if (p.IsOut && !p.IsIn) text += " out";
        return text;
    }

    static int Main()
    {
        Type native = typeof(Quorbel.Native);
        const BindingFlags all = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static;
        foreach (MethodInfo method in native.GetMethods(all).OrderBy(m => m.Name))
        {
            if ((method.Attributes & MethodAttributes.PinvokeImpl) == 0) continue;
            var import = (DllImportAttribute)method.GetCustomAttributes(typeof(DllImportAttribute), false).Single();
            string entry = string.IsNullOrEmpty(import.EntryPoint) ? method.Name : import.EntryPoint;
            Console.WriteLine(string.Join("|", entry, import.CallingConvention, import.CharSet,
                                          method.ReturnType.FullName,
                                          string.Join(",", method.GetParameters().Select(Parameter))));
        }
        return 0;
    }
}
